#pragma once
// How long an input is and what its audio stream looks like, from the container, without decoding.
#include <cstdint>
#include <string>
#include <vector>

#include "decode-addon/decoding/audio_base.h"
#include "decode-addon/probing/codec_info.h"

class AudioDuration : public AudioBase {
 public:
  explicit AudioDuration(const std::string& path);
  explicit AudioDuration(const std::vector<std::uint8_t>& bytes);

  double duration() const noexcept { return duration_; }
  // The stream's duration in its time base; when only the container knows the duration, the
  // container's count of microseconds.
  std::int64_t totalPts() const noexcept { return totalPts_; }
  int sampleRate() const noexcept { return codec_.sampleRate; }
  int channels() const noexcept { return codec_.channels; }
  CodecInfo codecInfo() const { return codec_; }

 private:
  void probe();

  CodecInfo codec_;
  double duration_ = 0;
  std::int64_t totalPts_ = 0;
};
