/*
 * Turns decoded frames into interleaved float through one swresample context per run of frames
 * with equal parameters. convert() lets prepare() decide whether the current context still fits,
 * then feeds the frame in slices through a reused scratch buffer to the sink. drain() empties the
 * delay line and sets a flag that makes the next prepare() build a new context. The context,
 * layout, format and rate change together, in configure(), and describe one part.
 */
#include "engine/codec/resample/frame_converter.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <string>
#include <utility>

#include "engine/codec/ffmpeg/audio_base.h"
#include "engine/codec/ffmpeg/audio_context_exception.h"
#include "engine/codec/ffmpeg/av_error_text.h"
#include "engine/codec/resample/resample_room.h"
#include "engine/codec/resample/sample_rate_limit.h"

namespace tessaro::audio_engine::codec {
namespace {

// Output frames one conversion call gives at most: a frame of a source at a few hertz becomes
// minutes at the output rate, converted a slice at a time into a scratch of this size.
constexpr std::int64_t kSliceFrames = 65536;
constexpr std::int64_t kRoomMargin = 64;

// An unspecified order matches any layout of the same channel count, so a stereo part does not
// restart the resampler when a frame merely says two channels. Two against three channels is a
// difference whatever the orders.
bool sameLayout(const AVChannelLayout& a, const AVChannelLayout& b) noexcept {
  if (a.nb_channels != b.nb_channels) return false;
  if (a.order == AV_CHANNEL_ORDER_UNSPEC || b.order == AV_CHANNEL_ORDER_UNSPEC) return true;
  return av_channel_layout_compare(&a, &b) == 0;
}

}  // namespace

FrameConverter::FrameConverter(const AVChannelLayout& layout, AVSampleFormat format, int rate, int outputRate,
                               int outputChannels, std::string source)
    : outputRate_(outputRate), outputChannels_(outputChannels), source_(std::move(source)) {
  configure(layout, format, rate);
}

FrameConverter::~FrameConverter() { av_channel_layout_uninit(&layout_); }

void FrameConverter::configure(const AVChannelLayout& layout, AVSampleFormat format, int rate) {
  if (!isResamplableRate(rate) || !isResamplableRate(outputRate_)) {
    throw AudioContextException("Could not initialize resampler (sample rate " + std::to_string(rate) + " to " +
                                std::to_string(outputRate_) + " is out of range)");
  }
  SwrContext* resampler = swr_alloc();
  if (resampler == nullptr) throw AudioContextException("Could not allocate resampler context");
  AVChannelLayout input{};
  av_channel_layout_copy(&input, &layout);
  AVChannelLayout output{};
  av_channel_layout_default(&output, outputChannels_);
  const int set =
      swr_alloc_set_opts2(&resampler, &output, AV_SAMPLE_FMT_FLT, outputRate_, &input, format, rate, 0, nullptr);
  av_channel_layout_uninit(&output);
  if (set < 0) {
    // FFmpeg has freed the context it refused the options of (more channels than it mixes).
    av_channel_layout_uninit(&input);
    throw AudioContextException("Could not allocate resampler options: " + avErrorText(set));
  }
  // The handle takes the context only once its options are accepted: a refused context is already
  // freed, and a handle holding it would free it again.
  SwrHandle owned(resampler);
  if (const int initialised = swr_init(resampler); initialised < 0) {
    const std::string description = describeFormat(input, format, rate);
    av_channel_layout_uninit(&input);
    throw AudioContextException("Could not initialize resampler (" + avErrorText(initialised) + "; " + description +
                                ")");
  }
  // Nothing of the old part is touched until the new context is initialised, so a throw above
  // leaves the converter as it was. The plain assignment hands input's storage to layout_, hence
  // the release of the old layout first and none of input after.
  resampler_ = std::move(owned);
  av_channel_layout_uninit(&layout_);
  layout_ = input;
  format_ = format;
  rate_ = rate;
  drained_ = false;
}

bool FrameConverter::startsNewPart(const AVFrame& frame) const noexcept {
  return (frame.sample_rate > 0 && frame.sample_rate != rate_) || frame.format != format_ ||
         !sameLayout(frame.ch_layout, layout_);
}

void FrameConverter::prepare(const AVFrame& frame) {
  // A drained context has been flushed, so it is replaced even for a frame with unchanged
  // parameters.
  if (!drained_ && !startsNewPart(frame)) return;
  const int rate = frame.sample_rate > 0 ? frame.sample_rate : rate_;
  try {
    configure(frame.ch_layout, static_cast<AVSampleFormat>(frame.format), rate);
  } catch (const AudioContextException& error) {
    // The source's start converted: the failure says which source has a part that does not.
    throw AudioContextException(std::string(error.what()) + ": " + source_);
  }
}

std::int64_t FrameConverter::convert(const AVFrame& frame, const Sink& sink, std::int64_t offset) {
  prepare(frame);
  const std::int64_t samples = frame.nb_samples - offset;
  if (samples <= 0 || offset < 0) return 0;
  // The limit is in output time: a frame of 8000 samples at 1 Hz would last 8000 s, over the 7200
  // allowed, and gives nothing.
  if (av_rescale_rnd(samples, outputRate_, rate_, AV_ROUND_UP) > kLongestFrameSeconds * outputRate_) return 0;
  const int channels = frame.ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(format_) != 0;
  const auto bytesPerSample = static_cast<std::size_t>(av_get_bytes_per_sample(format_));
  // Bytes from one frame to the next within a plane: packed stereo s16 has 4 in its one plane,
  // planar has 2 in each of two.
  const std::size_t stride = planar ? bytesPerSample : bytesPerSample * static_cast<std::size_t>(channels);
  input_.assign(planar ? static_cast<std::size_t>(channels) : 1, nullptr);
  // Input frames that give about kSliceFrames of output: 11888 from 8000 Hz to 44100. From 1 Hz to
  // 96000 the division gives 0, and without the floor of 1 the loop would never advance.
  const std::int64_t slice = std::max<std::int64_t>(1, kSliceFrames * rate_ / outputRate_);
  std::int64_t converted = 0;
  for (std::int64_t done = 0; done < samples;) {
    const std::int64_t count = std::min(slice, samples - done);
    const auto at = static_cast<std::size_t>(offset + done) * stride;
    for (std::size_t plane = 0; plane < input_.size(); ++plane) input_[plane] = frame.extended_data[plane] + at;
    const std::int64_t room = resampleRoom(resampler_.get(), count, rate_, outputRate_) + kRoomMargin;
    scratch_.resize(static_cast<std::size_t>(room * outputChannels_));
    auto* output = reinterpret_cast<std::uint8_t*>(scratch_.data());
    const int produced =
        swr_convert(resampler_.get(), &output, static_cast<int>(room), input_.data(), static_cast<int>(count));
    // Earlier slices have already reached the sink, so they stay counted.
    if (produced < 0) return converted;
    if (produced > 0 && sink) sink(scratch_.data(), produced);
    converted += produced;
    done += count;
  }
  return converted;
}

std::int64_t FrameConverter::drain(const Sink& sink) {
  std::int64_t drained = 0;
  // Slices keep the scratch bounded here too; a call that gives less than asked has emptied the
  // delay line.
  while (!drained_) {
    const std::int64_t wanted = std::min(drainRoom(resampler_.get(), rate_, outputRate_), kSliceFrames);
    if (wanted < 1) break;
    scratch_.resize(static_cast<std::size_t>(wanted * outputChannels_));
    auto* output = reinterpret_cast<std::uint8_t*>(scratch_.data());
    const int produced = swr_convert(resampler_.get(), &output, static_cast<int>(wanted), nullptr, 0);
    if (produced <= 0) break;
    if (sink) sink(scratch_.data(), produced);
    drained += produced;
    if (produced < wanted) break;
  }
  // Set also when nothing came out, so a second drain() returns 0 and the next frame gets a fresh
  // context.
  drained_ = true;
  return drained;
}

void FrameConverter::restart() {
  // Closing drops the samples held but keeps the options, so swr_init() rebuilds the same part.
  swr_close(resampler_.get());
  if (const int initialised = swr_init(resampler_.get()); initialised < 0) {
    throw AudioContextException("Could not initialize resampler (" + avErrorText(initialised) + ")");
  }
  drained_ = false;
}

void appendToPlanes(const float* samples, std::int64_t frames, std::vector<std::vector<float>>& planes) {
  const std::size_t channels = planes.size();
  for (std::size_t channel = 0; channel < channels; ++channel) {
    std::vector<float>& plane = planes[channel];
    const std::size_t start = plane.size();
    plane.resize(start + static_cast<std::size_t>(frames));
    float* out = plane.data() + start;
    // Channel 1 of stereo starts at sample 1 and steps by 2: samples 1, 3, 5.
    const float* in = samples + channel;
    for (std::int64_t i = 0; i < frames; ++i) out[i] = in[static_cast<std::size_t>(i) * channels];
  }
}

}  // namespace tessaro::audio_engine::codec
