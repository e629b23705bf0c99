#include "engine/codec/frames/resampled_counts.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <numeric>

namespace tessaro::audio_engine::codec {
namespace {

// Silent input and room for the output of a resampler, in its own formats and channel counts.
class SilentCall {
 public:
  SilentCall(SwrContext& resampler, int samples) : resampler_(resampler) {
    AVSampleFormat inputFormat = AV_SAMPLE_FMT_NONE;
    AVChannelLayout input{};
    av_opt_get_sample_fmt(&resampler, "in_sample_fmt", 0, &inputFormat);
    av_opt_get_sample_fmt(&resampler, "out_sample_fmt", 0, &outputFormat_);
    av_opt_get_chlayout(&resampler, "in_chlayout", 0, &input);
    AVChannelLayout output{};
    av_opt_get_chlayout(&resampler, "out_chlayout", 0, &output);
    inputChannels_ = input.nb_channels;
    outputChannels_ = output.nb_channels;
    av_channel_layout_uninit(&input);
    av_channel_layout_uninit(&output);
    if (av_samples_alloc_array_and_samples(&input_, nullptr, inputChannels_, samples, inputFormat, 0) < 0) {
      input_ = nullptr;
      return;
    }
    av_samples_set_silence(input_, 0, samples, inputChannels_, inputFormat);
  }
  ~SilentCall() {
    if (input_ != nullptr) av_freep(&input_[0]);
    av_freep(&input_);
    if (output_ != nullptr) av_freep(&output_[0]);
    av_freep(&output_);
  }
  SilentCall(const SilentCall&) = delete;
  SilentCall& operator=(const SilentCall&) = delete;

  // Converts `samples` (at most the call's size) samples of silence; the frames given, 0 on failure.
  std::int64_t convert(int samples) {
    if (input_ == nullptr) return 0;
    const int room = swr_get_out_samples(&resampler_, samples);
    if (room < 0) return 0;
    if (room > room_) {
      if (output_ != nullptr) av_freep(&output_[0]);
      av_freep(&output_);
      if (av_samples_alloc_array_and_samples(&output_, nullptr, outputChannels_, room, outputFormat_, 0) < 0) {
        output_ = nullptr;
        room_ = 0;
        return 0;
      }
      room_ = room;
    }
    const int given = swr_convert(&resampler_, output_, room, const_cast<const std::uint8_t**>(input_), samples);
    return given < 0 ? 0 : given;
  }

 private:
  SwrContext& resampler_;
  AVSampleFormat outputFormat_ = AV_SAMPLE_FMT_NONE;
  int inputChannels_ = 0;
  int outputChannels_ = 0;
  std::uint8_t** input_ = nullptr;
  std::uint8_t** output_ = nullptr;
  int room_ = 0;
};

std::int64_t optionRate(SwrContext& resampler, const char* name) {
  std::int64_t rate = 0;
  av_opt_get_int(&resampler, name, 0, &rate);
  return rate;
}

}  // namespace

std::int64_t filledAfter(int inputRate, int outputRate) noexcept {
  return 256 + 64 * ((std::int64_t{inputRate} + outputRate - 1) / std::max(outputRate, 1));
}

std::optional<ResampledCounts> ResampledCounts::measure(SwrHandle resampler, int inputRate, int outputRate) {
  if (!resampler || inputRate < 1 || outputRate < 1) return std::nullopt;
  const std::int64_t divisor = std::gcd(inputRate, outputRate);
  ResampledCounts counts;
  counts.inputRate_ = inputRate;
  counts.period_ = inputRate / divisor;
  counts.framesPerPeriod_ = outputRate / divisor;
  if (counts.period_ > kLongestPeriod) return std::nullopt;
  counts.settled_ = filledAfter(inputRate, outputRate);
  AVChannelLayout layout{};
  av_opt_get_chlayout(resampler.get(), "in_chlayout", 0, &layout);
  counts.channels_ = layout.nb_channels;
  av_channel_layout_uninit(&layout);

  // Counted a sample at a time: a frame may end after any sample. Two periods after settling,
  // so that the second can be checked against the first.
  const std::int64_t measured = counts.settled_ + 2 * counts.period_;
  std::vector<std::int64_t> given(static_cast<std::size_t>(measured + 1), 0);
  SilentCall call(*resampler, 1);
  std::int64_t longestDelay = 0;
  for (std::int64_t n = 1; n <= measured; ++n) {
    given[static_cast<std::size_t>(n)] = given[static_cast<std::size_t>(n - 1)] + call.convert(1);
    longestDelay = std::max(longestDelay, swr_get_delay(resampler.get(), inputRate));
  }
  for (std::int64_t n = counts.settled_ + counts.period_; n <= measured; ++n) {
    if (given[static_cast<std::size_t>(n)] !=
        given[static_cast<std::size_t>(n - counts.period_)] + counts.framesPerPeriod_) {
      return std::nullopt;
    }
  }
  // A frame of up to a second is then always converted whole by the frame table's resampler, so
  // the counts stand for it (a resampler holding more than a second could be refused frames).
  if (longestDelay > inputRate) return std::nullopt;
  given.resize(static_cast<std::size_t>(counts.settled_ + counts.period_));
  given.shrink_to_fit();
  counts.given_ = std::move(given);
  return counts;
}

void ResampledCounts::feedSilence(SwrContext& resampler, std::int64_t samples) {
  if (samples < 1) return;
  const std::int64_t rate = std::max<std::int64_t>(optionRate(resampler, "in_sample_rate"), 1);
  // An eighth of a second a call keeps the output room small at any pair of rates.
  const auto piece = static_cast<int>(std::clamp<std::int64_t>(rate / 8, 1, samples));
  SilentCall call(resampler, piece);
  for (std::int64_t left = samples; left > 0;) {
    const auto now = static_cast<int>(std::min<std::int64_t>(left, piece));
    call.convert(now);
    left -= now;
  }
}

bool ResampledCounts::covers(const AVFrame& frame) const noexcept {
  return frame.sample_rate == inputRate_ && frame.ch_layout.nb_channels == channels_ && frame.nb_samples >= 1 &&
         frame.nb_samples <= inputRate_;
}

std::int64_t ResampledCounts::convert(std::int64_t samples) noexcept {
  const std::int64_t before = givenAfter(fed_);
  fed_ += samples;
  return givenAfter(fed_) - before;
}

std::int64_t ResampledCounts::equivalentFed() const noexcept {
  const std::int64_t measured = settled_ + period_;
  return fed_ < measured ? fed_ : settled_ + (fed_ - settled_) % period_;
}

std::int64_t ResampledCounts::givenAfter(std::int64_t fed) const noexcept {
  if (fed < settled_ + period_) return given_[static_cast<std::size_t>(fed)];
  const std::int64_t past = fed - settled_;
  return given_[static_cast<std::size_t>(settled_ + past % period_)] + past / period_ * framesPerPeriod_;
}

}  // namespace tessaro::audio_engine::codec
