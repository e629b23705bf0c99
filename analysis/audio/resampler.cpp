/*
 * Wraps one swresample context that turns input of a fixed layout, format and rate into planar
 * floats at the output rate. convert() and flush() share run(), which makes room at the end of the
 * caller's vectors, lets swresample write there and trims what was not used. The filter keeps
 * samples between calls, so pieces must arrive in order and flush() comes last.
 */
#include "analysis/audio/resampler.h"

#include <algorithm>
#include <climits>

extern "C" {
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include "analysis/ipc/exception.h"

namespace tessaro::inference::audio {
namespace {

constexpr const char* kDecodeFailed = "DECODE_FAILED";

}  // namespace

Resampler::Resampler(const AVChannelLayout& layout, AVSampleFormat format, std::int32_t inputRate,
                     std::int32_t outputRate, std::string context)
    : contextWord_(std::move(context)), channels_(layout.nb_channels), inputRate_(inputRate), outputRate_(outputRate) {
  // Older FFmpeg takes the layouts through non-const pointers; a copy keeps the caller's untouched.
  AVChannelLayout copy{};
  av_channel_layout_copy(&copy, &layout);
  // The same layout goes in and out, so channels are converted but not mixed.
  const int made = swr_alloc_set_opts2(&context_, &copy, AV_SAMPLE_FMT_FLTP, outputRate, &copy, format, inputRate, 0,
                                       nullptr);
  av_channel_layout_uninit(&copy);
  if (made < 0 || context_ == nullptr) {
    throw AudioLoadError(kDecodeFailed, "Failed to set up resampler (" + contextWord_ + ")");
  }
  if (swr_init(context_) < 0) {
    // The destructor does not run when a constructor throws, so the context is freed here.
    swr_free(&context_);
    throw AudioLoadError(kDecodeFailed, "Failed to initialize resampler (" + contextWord_ + ")");
  }
}

Resampler::~Resampler() { swr_free(&context_); }

void Resampler::convert(const std::uint8_t* const* input, int frames, std::vector<std::vector<float>>& output) {
  run(input, frames, output);
}

// Null input with zero frames is how swresample is told to empty its filter.
void Resampler::flush(std::vector<std::vector<float>>& output) { run(nullptr, 0, output); }

void Resampler::run(const std::uint8_t* const* input, int frames, std::vector<std::vector<float>>& output) {
  // An upper bound on the output, counting the input still held back: 1024 frames plus a delay of
  // 16, from 48000 to 44100 Hz, give 955.5, rounded up to 956, plus 16 is 972.
  const std::int64_t room = av_rescale_rnd(swr_get_delay(context_, inputRate_) + frames, outputRate_, inputRate_,
                                           AV_ROUND_UP) + 16;
  if (room > INT_MAX) throw AudioLoadError(kDecodeFailed, "swr_convert failed (" + contextWord_ + ")");
  // Converted straight onto the end of each channel: no copy of the samples on the way.
  output.resize(static_cast<std::size_t>(channels_));
  std::vector<std::size_t> sizes(static_cast<std::size_t>(channels_));
  std::vector<std::uint8_t*> planes(static_cast<std::size_t>(channels_));
  for (std::size_t c = 0; c < sizes.size(); ++c) {
    sizes[c] = output[c].size();
    output[c].resize(sizes[c] + static_cast<std::size_t>(room));
    planes[c] = reinterpret_cast<std::uint8_t*>(output[c].data() + sizes[c]);
  }
  const int written = swr_convert(context_, planes.data(), static_cast<int>(room),
                                  const_cast<const std::uint8_t**>(input), frames);
  // Trims to what was written, and on failure back to the old length, before the error is thrown.
  for (std::size_t c = 0; c < sizes.size(); ++c) output[c].resize(sizes[c] + static_cast<std::size_t>(std::max(written, 0)));
  if (written < 0) throw AudioLoadError(kDecodeFailed, "swr_convert failed (" + contextWord_ + ")");
}

}  // namespace tessaro::inference::audio
