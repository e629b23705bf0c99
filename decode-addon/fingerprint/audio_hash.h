#pragma once
// Identifies a track by its decoded sound: SHA-256 of the samples resampled to packed float at a
// chosen rate, as 64 lower-case hexadecimal digits. Tags and container bytes do not enter it.
#include <cstdint>
#include <string>
#include <vector>

#include "decode-addon/decoding/audio_base.h"
#include "decode-addon/decoding/ffmpeg_ptr.h"

struct AVHashContext;

class AudioHash : public AudioBase {
 public:
  AudioHash(const std::string& path, int sampleRate);
  ~AudioHash() override;

  const std::string& hash() const noexcept { return hash_; }

 private:
  void compute();
  // Converts a frame (or, without one, what the converter holds) and adds the output to the digest;
  // returns the samples per channel that came out.
  int digest(const AVFrame* frame, std::int64_t capacity);

  ConverterPtr converter_;
  AVHashContext* hashContext_ = nullptr;
  int outRate_;
  int inRate_ = 0;
  int channels_ = 0;
  AVSampleFormat inFormat_ = AV_SAMPLE_FMT_NONE;
  std::string hash_;
  std::vector<float> buffer_;
};
