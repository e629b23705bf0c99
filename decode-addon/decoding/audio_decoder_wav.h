#pragma once
// Decodes a whole audio input into planar signed 16-bit samples at a chosen rate, one vector per
// channel, with no duration limit: the decoder behind the WAV conversion.
#include <cstdint>
#include <string>
#include <vector>

#include "decode-addon/decoding/audio_base.h"
#include "decode-addon/decoding/ffmpeg_ptr.h"

class AudioDecoderWav : public AudioBase {
 public:
  AudioDecoderWav(const std::string& path, int outputSampleRate);
  AudioDecoderWav(const std::vector<std::uint8_t>& bytes, int outputSampleRate);
  ~AudioDecoderWav() override;

  int outputSampleRate() const noexcept { return outputSampleRate_; }
  int sourceSampleRate() const noexcept { return sourceSampleRate_; }
  int channelCount() const noexcept { return channelCount_; }
  int samplesPerChannel() const noexcept { return samplesPerChannel_; }
  const std::vector<std::vector<std::int16_t>>& channelData() const noexcept { return channelData_; }

 private:
  void decode();
  void append(const std::vector<std::int16_t>& interleaved, int count);

  ConverterPtr converter_;
  int outputSampleRate_;
  int sourceSampleRate_ = 0;
  int channelCount_ = 0;
  int samplesPerChannel_ = 0;
  std::vector<std::vector<std::int16_t>> channelData_;
};
