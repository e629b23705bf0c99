#pragma once
// Decodes a whole audio input into planar 32-bit float at a chosen rate, one vector per channel; the
// output is cut at two hours when the header announces more.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

#include "decode-addon/decoding/audio_base.h"
#include "decode-addon/decoding/ffmpeg_ptr.h"

class AudioDecoder : public AudioBase {
 public:
  static constexpr int kMaxDurationSeconds = 7200;

  // targetPts: a presentation time stamp of the audio stream whose output position is reported by
  // sampleCountAtTarget(); AV_NOPTS_VALUE for none. The constructor decodes everything.
  AudioDecoder(const std::string& path, int outputSampleRate, std::int64_t targetPts = AV_NOPTS_VALUE);
  AudioDecoder(const std::vector<std::uint8_t>& bytes, int outputSampleRate, std::int64_t targetPts = AV_NOPTS_VALUE);
  ~AudioDecoder() override;

  int outputSampleRate() const noexcept { return outputSampleRate_; }
  int sourceSampleRate() const noexcept { return sourceSampleRate_; }
  int channelCount() const noexcept { return channelCount_; }
  int samplesPerChannel() const noexcept { return samplesPerChannel_; }
  const std::vector<std::vector<float>>& channelData() const noexcept { return channelData_; }
  std::optional<std::int64_t> sampleCountAtTarget() const noexcept { return sampleCountAtTarget_; }

 private:
  void decode();
  // Converts into room for `capacity` more samples behind every channel; returns swr_convert's result.
  int convertInto(const uint8_t** input, int inputSamples, std::int64_t capacity);
  // Keeps `kept` of the samples that the last conversion wrote.
  void truncate(std::int64_t kept);

  ConverterPtr converter_;
  int outputSampleRate_;
  int sourceSampleRate_ = 0;
  int channelCount_ = 0;
  int samplesPerChannel_ = 0;
  std::vector<std::vector<float>> channelData_;
  std::int64_t targetPts_;
  std::optional<std::int64_t> sampleCountAtTarget_;
  std::int64_t samplesWritten_ = 0;
  std::int64_t sampleLimit_ = 0;
  std::vector<uint8_t*> planes_;
  std::size_t pendingBase_ = 0;
  std::mutex countersMutex_;
  std::mutex outputMutex_;
};
