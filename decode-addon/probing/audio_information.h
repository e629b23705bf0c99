#pragma once
// The frame table of an audio input: one entry per decoded frame with its packet's position and size,
// its sample counts at the source rate and after resampling, its time stamp and whether decoding can
// restart there; and, when the rates differ, the input samples that precede each restart point, so
// that a decode started there resamples exactly as a decode from the start. Immutable once built.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "decode-addon/decoding/audio_base.h"
#include "decode-addon/probing/codec_info.h"

struct FrameEntry {
  std::int32_t index = 0;
  std::int64_t byteOffset = -1;
  std::int32_t byteLength = 0;
  std::int32_t samples = 0;        // output samples per channel at the requested rate
  std::int32_t actualSamples = 0;  // decoded samples per channel at the source rate
  std::int64_t pts = 0;            // AV_NOPTS_VALUE when the frame has none
  bool seekable = false;
};

struct SeekPoint {
  // Per channel, the last decoded input samples before the frame (at most 64), in the decoder's own
  // sample format, one channel's samples contiguous.
  std::vector<std::vector<std::uint8_t>> history;
  std::int32_t historySamples = 0;
  std::int64_t inputSamplesBefore = 0;
};

class AudioInformation : public AudioBase {
 public:
  static constexpr int kHistorySamples = 64;

  AudioInformation(const std::string& path, int sampleRate);
  AudioInformation(const std::vector<std::uint8_t>& bytes, int sampleRate);

  // The seek point of the frame, else the nearest one before it; null when there is none.
  const SeekPoint* findSeekPoint(std::int32_t frameIndex) const;

  int outputSampleRate() const noexcept { return outputSampleRate_; }
  int channels() const noexcept { return channels_; }
  const CodecInfo& codec() const noexcept { return codec_; }
  double duration() const noexcept { return duration_; }
  std::int64_t totalSamples() const noexcept { return totalSamples_; }
  const std::vector<FrameEntry>& frames() const noexcept { return frames_; }
  const std::map<std::int32_t, SeekPoint>& seekPoints() const noexcept { return seekPoints_; }

 private:
  void build();

  int outputSampleRate_;
  int channels_ = 0;
  CodecInfo codec_;
  double duration_ = 0;
  std::int64_t totalSamples_ = 0;
  std::vector<FrameEntry> frames_;
  std::map<std::int32_t, SeekPoint> seekPoints_;
};
