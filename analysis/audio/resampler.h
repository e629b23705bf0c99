#pragma once
// Sample-rate and format conversion to planar floats (FFmpeg's swresample), fed in pieces and
// appending to one vector per channel. Failures are AudioLoadError (DECODE_FAILED) whose texts
// end in the caller's context word, e.g. "swr_convert failed (samples)".
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

struct SwrContext;

namespace tessaro::inference::audio {

class Resampler {
 public:
  Resampler(const AVChannelLayout& layout, AVSampleFormat format, std::int32_t inputRate, std::int32_t outputRate,
            std::string context);
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
  ~Resampler();

  // Converts `frames` input frames (one plane per channel for planar formats, else one plane).
  void convert(const std::uint8_t* const* input, int frames, std::vector<std::vector<float>>& output);
  // Drains what the filter still holds.
  void flush(std::vector<std::vector<float>>& output);

 private:
  void run(const std::uint8_t* const* input, int frames, std::vector<std::vector<float>>& output);

  SwrContext* context_ = nullptr;
  std::string contextWord_;
  int channels_ = 0;
  std::int32_t inputRate_ = 0;
  std::int32_t outputRate_ = 0;
};

}  // namespace tessaro::inference::audio
