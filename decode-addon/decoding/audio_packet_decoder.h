#pragma once
// Decodes a part of an audio input into planar float at a chosen rate: a range of packet time stamps
// through a three-stage pipeline, a run of frame-table entries (with pre-roll and resampler priming,
// so that consecutive chunks join sample-exactly), or a sequential range of time stamps.
#include <cstdint>
#include <string>
#include <vector>

#include "decode-addon/decoding/audio_base.h"
#include "decode-addon/decoding/ffmpeg_ptr.h"
#include "decode-addon/probing/audio_information.h"

class AudioPacketDecoder : public AudioBase {
 public:
  // threads: decoder threads, 0 or less for one per hardware thread.
  AudioPacketDecoder(const std::string& path, int outputSampleRate, int threads);
  AudioPacketDecoder(const std::vector<std::uint8_t>& bytes, int outputSampleRate, int threads);
  ~AudioPacketDecoder() override;

  // How many frames before a seek target must be decoded for the target to decode correctly.
  static int prerollFrames(AVCodecID codecId);

  // Every audio packet from the first at or after startPts up to and including the first at or after
  // endPts.
  void decodePacketRange(std::int64_t startPts, std::int64_t endPts);

  // frameCount frames of the table from startIndex on; seekPoint primes the resampler (may be null).
  void decodeFrameRange(std::int32_t startIndex, std::int32_t frameCount, const std::vector<FrameEntry>& frames,
                        const SeekPoint* seekPoint);

  // The frames stamped from startPts to lastPts, read sequentially without a frame table.
  void decodePtsRange(std::int64_t startPts, std::int64_t lastPts);

  // Whether the decoder's own rate is `rate`, so that no resampling (and no frame table) is needed.
  bool sourceRateEquals(int rate) const noexcept { return codecContext()->sample_rate == rate; }
  int outputSampleRate() const noexcept { return outputSampleRate_; }
  int channels() const noexcept { return channels_; }
  int samples() const noexcept { return samples_; }
  const std::vector<std::vector<float>>& planes() const noexcept { return planes_; }
  std::int64_t actualStartPts() const noexcept { return actualStartPts_; }
  std::int64_t actualLastPts() const noexcept { return actualLastPts_; }

 private:
  // Converts a frame and appends it to the planes; returns the samples per channel appended.
  int appendFrame(const AVFrame* frame, std::vector<std::vector<float>>& target);
  // Appends what the converter still holds; returns the samples per channel appended.
  int drainResampler(std::vector<std::vector<float>>& target);
  enum class PacketRead { Sent, Skipped, EndOfInput };
  // Reads the next packet and sends it to the decoder when it belongs to the stream.
  PacketRead sendNextPacket(AVPacket* packet, int streamIndex);
  // Finds the stream and resets the output; returns the stream index.
  int beginDecode();
  void resetConverter();
  // Feeds the converter input that it throws away: silence for its phase, then a seek point's history.
  void primeConverter(std::int64_t phaseSamples, const SeekPoint* seekPoint, std::int32_t historySamples);
  void finish() { samples_ = planes_.empty() ? 0 : static_cast<int>(planes_[0].size()); }

  ConverterPtr converter_;
  AVSampleFormat converterFormat_ = AV_SAMPLE_FMT_NONE;  // the sample format converter_ reads
  int outputSampleRate_;
  int sourceSampleRate_ = 0;
  int channels_ = 0;
  int samples_ = 0;
  std::vector<std::vector<float>> planes_;
  std::int64_t actualStartPts_ = -1;
  std::int64_t actualLastPts_ = -1;
  std::vector<float> scratch_;
};
