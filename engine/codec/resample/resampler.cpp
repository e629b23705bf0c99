/*
 * Resamples a whole block of planes inside the constructor. After the checks, convert() evens out
 * the plane lengths and runs convertPlanes(), which builds its own context and writes output_ from
 * its start; when that yields fewer frames than the rate ratio promises, it pads the input with
 * silence and runs the pass again. The planes are then cut to the frames produced and the input is
 * released.
 */
#include "engine/codec/resample/resampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "engine/codec/ffmpeg/av_error_text.h"
#include "engine/codec/resample/sample_rate_limit.h"

namespace tessaro::audio_engine::codec {
namespace {

constexpr int kMargin = 256;
// Input frames of silence appended to an input too short for the filter, per unit of downsampling.
constexpr std::int64_t kShortInputPadding = 2048;

}  // namespace

// inputChannels_ reads input_ after the move, which works because the class declares input_ before
// it.
Resampler::Resampler(std::vector<std::vector<float>> input, int inputRate, int outputRate, int outputChannels)
    : input_(std::move(input)),
      inputRate_(inputRate),
      outputRate_(outputRate),
      inputChannels_(static_cast<int>(input_.size())),
      outputChannels_(outputChannels) {
  if (input_.empty()) throw std::runtime_error("Input channels cannot be empty");
  if (inputRate <= 0 || outputRate <= 0) throw std::runtime_error("Sample rates must be positive");
  if (!isResamplableRate(inputRate) || !isResamplableRate(outputRate)) {
    throw std::runtime_error("Sample rates must be at most " + std::to_string(kHighestSampleRate));
  }
  if (outputChannels != 1 && outputChannels != 2) throw std::runtime_error("Output channels must be 1 or 2");
  if (inputChannels_ != 1 && inputChannels_ != 2) throw std::runtime_error("Input channels must be 1 or 2");
  convert();
}

void Resampler::convert() {
  // An empty input still yields one empty plane per output channel, and outputFrames_ stays 0.
  output_.assign(static_cast<std::size_t>(outputChannels_), {});
  if (input_[0].empty()) {
    input_.clear();
    input_.shrink_to_fit();
    return;
  }
  // The first plane sets the frame count; a shorter plane is read as silence past its end
  // instead of beyond its storage.
  for (auto& plane : input_) {
    if (plane.size() < input_[0].size()) plane.resize(input_[0].size(), 0.0f);
  }
  const auto framesIn = static_cast<std::int64_t>(input_[0].size());
  // Rounded up: 1000 frames from 48000 Hz to 44100 are 918.75, so 919 are expected.
  const std::int64_t expected = av_rescale_rnd(framesIn, outputRate_, inputRate_, AV_ROUND_UP);
  std::int64_t produced = convertPlanes(framesIn);
  if (produced < expected) {
    // An input shorter than the filter stays inside swresample's delay line, and its flush gives
    // back less than the input holds, or nothing. Silence after the input lets the filter run
    // past its end; the frames beyond the input's own length are dropped again.
    const std::int64_t padding =
        kShortInputPadding * std::max<std::int64_t>(1, (inputRate_ + outputRate_ - 1) / outputRate_);
    // The padding grows with the downsampling ratio, rounded up: 96000 Hz to 44100 takes 3 units,
    // 6144 frames, and any upsampling takes 1.
    for (auto& plane : input_) plane.resize(static_cast<std::size_t>(framesIn + padding), 0.0f);
    produced = std::min(expected, convertPlanes(framesIn + padding));
  }
  for (auto& plane : output_) {
    // The planes still have the spare room of convertPlanes() at their end.
    plane.resize(static_cast<std::size_t>(produced));
    plane.shrink_to_fit();
  }
  outputFrames_ = produced;
  input_.clear();
  input_.shrink_to_fit();
}

std::int64_t Resampler::convertPlanes(std::int64_t frames) {
  AVChannelLayout outputLayout{};
  av_channel_layout_default(&outputLayout, outputChannels_);
  AVChannelLayout inputLayout{};
  av_channel_layout_default(&inputLayout, inputChannels_);
  SwrContext* context = nullptr;
  const int set = swr_alloc_set_opts2(&context, &outputLayout, AV_SAMPLE_FMT_FLTP, outputRate_, &inputLayout,
                                      AV_SAMPLE_FMT_FLTP, inputRate_, 0, nullptr);
  av_channel_layout_uninit(&outputLayout);
  av_channel_layout_uninit(&inputLayout);
  // Frees the context of an earlier pass, whose flushed state must not carry into this one.
  context_.reset(context);
  if (set < 0 || !context_) throw std::runtime_error("Failed to allocate SwrContext for resampling");
  // Upsampling gets its own filter settings; they go in before swr_init(), which builds the filter
  // from them. From 44100 Hz to 48000 the cutoff is about 0.873.
  if (inputRate_ < outputRate_) {
    av_opt_set_int(context_.get(), "filter_size", 128, 0);
    av_opt_set_int(context_.get(), "exact_rational", 0, 0);
    av_opt_set_int(context_.get(), "linear_interp", 0, 0);
    av_opt_set_double(context_.get(), "cutoff", inputRate_ * 0.95 / outputRate_, 0);
  }
  if (const int initialised = swr_init(context_.get()); initialised < 0) {
    throw std::runtime_error("Failed to initialize SwrContext: " + avErrorText(initialised));
  }

  const auto framesIn = static_cast<int>(frames);
  // An upper bound from swresample; if it reports an error, the rate ratio gives an estimate
  // instead.
  std::int64_t capacity = swr_get_out_samples(context_.get(), framesIn);
  if (capacity < 0) {
    capacity = static_cast<std::int64_t>(std::ceil(static_cast<double>(outputRate_) * framesIn / inputRate_)) + kMargin;
  }
  for (auto& plane : output_) plane.assign(static_cast<std::size_t>(capacity + kMargin), 0.0f);

  std::vector<const std::uint8_t*> inputPlanes;
  for (const auto& plane : input_) inputPlanes.push_back(reinterpret_cast<const std::uint8_t*>(plane.data()));
  // Pointers are built anew for each call, since a resize of the planes can move their storage.
  auto outputPlanesAt = [&](std::int64_t offset) {
    std::vector<std::uint8_t*> planes;
    for (auto& plane : output_) planes.push_back(reinterpret_cast<std::uint8_t*>(plane.data() + offset));
    return planes;
  };
  std::vector<std::uint8_t*> outputPlanes = outputPlanesAt(0);
  const int converted = swr_convert(context_.get(), outputPlanes.data(), static_cast<int>(capacity + kMargin),
                                    inputPlanes.data(), framesIn);
  if (converted < 0) throw std::runtime_error("swr_convert failed: " + avErrorText(converted));
  std::int64_t produced = converted;

  // A null input flushes the delay line. Each round grows the planes to fit what is still held,
  // writes behind the frames already there, and stops when a call gives nothing, so a delay that
  // stays above 0 cannot loop for ever.
  while (swr_get_delay(context_.get(), inputRate_) > 0) {
    const std::int64_t want =
        av_rescale_rnd(swr_get_delay(context_.get(), inputRate_), outputRate_, inputRate_, AV_ROUND_UP);
    if (want < 1) break;
    for (auto& plane : output_) {
      if (static_cast<std::int64_t>(plane.size()) < produced + want) plane.resize(static_cast<std::size_t>(produced + want));
    }
    outputPlanes = outputPlanesAt(produced);
    const int drained = swr_convert(context_.get(), outputPlanes.data(), static_cast<int>(want), nullptr, 0);
    if (drained < 1) break;
    produced += drained;
  }
  return produced;
}

}  // namespace tessaro::audio_engine::codec
