#pragma once
// The configuration interface of the Demucs model: segment length, overlap and blending of segments,
// edge padding, sample rate, channels and the device text it was created for. Setters store and
// check nothing; they do not resize shapes or buffers.
#include <cstdint>
#include <string>

namespace tessaro::demucs {

class DemucsBase {
 public:
  virtual ~DemucsBase() = default;

  virtual bool isModelLoaded() const = 0;
  virtual void setOverlap(float value) { overlap = value; }
  virtual void setTransitionPower(float value) { transitionPower = value; }
  virtual void setEdgePaddingSeconds(float value) { edgePaddingSeconds = value; }
  virtual void setSegmentSamples(std::int64_t value) { segmentSamples = value; }
  virtual std::int64_t getChannels() const { return channels; }
  virtual std::int64_t getSampleRate() const { return sampleRate; }
  virtual std::int64_t getSegmentSamples() const { return segmentSamples; }
  virtual float getOverlap() const { return overlap; }
  virtual float getTransitionPower() const { return transitionPower; }
  virtual float getEdgePaddingSeconds() const { return edgePaddingSeconds; }
  virtual const std::string& getDevice() const { return device; }
  // std::invalid_argument "Sample rate must be positive", "Segment samples must be positive" or
  // "Channels must be positive", the first that applies.
  virtual void validateConfig(std::int64_t sampleRate, std::int64_t segmentSamples, std::int64_t channels);

 protected:
  float overlap = 0.06f;            // fraction by which consecutive segments overlap
  float transitionPower = 1.0f;     // exponent of the triangular blending weight
  float edgePaddingSeconds = 0.5f;  // padding at each end of the track
  std::int64_t segmentSamples = 343980;
  std::int64_t sampleRate = 44100;
  std::int64_t channels = 2;
  std::string device = "auto";  // "cpu" after a fall-back from DirectML
};

}  // namespace tessaro::demucs
