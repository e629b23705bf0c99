/*
 * Counts the frames a resampler gives without resampling the audio. measure feeds single silent
 * samples to a fresh converter and keeps the running totals once they are seen to repeat; convert
 * then moves fed_ on and takes the difference of two totals from givenAfter. bringUp leads from
 * counting back to real conversion by feeding a converter silence that leaves it at the same place
 * of the period.
 */
#include "engine/codec/frames/resampled_counts.h"

#include <algorithm>
#include <numeric>

#include "engine/codec/ffmpeg/silent_frame.h"

namespace tessaro::audio_engine::codec {

// The division rounds up: 44100 to 48000 gives 256 + 64 * 1 = 320, and 48000 to 44100 gives 256 +
// 64 * 2 = 384.
std::int64_t filledAfter(int inputRate, int outputRate) noexcept {
  return 256 + 64 * ((std::int64_t{inputRate} + outputRate - 1) / std::max(outputRate, 1));
}

std::optional<ResampledCounts> ResampledCounts::measure(const AVFrame& like, const FrameConverter& converter) {
  const int inputRate = converter.inputRate();
  const int outputRate = converter.outputRate();
  if (inputRate < kLowestRate || outputRate < 1) return std::nullopt;
  // 44100 to 48000 has the divisor 300, so 147 input samples stand for 160 frames.
  const std::int64_t divisor = std::gcd(inputRate, outputRate);
  ResampledCounts counts;
  counts.inputRate_ = inputRate;
  counts.channels_ = like.ch_layout.nb_channels;
  counts.period_ = inputRate / divisor;
  counts.framesPerPeriod_ = outputRate / divisor;
  if (counts.period_ > kLongestPeriod) return std::nullopt;
  counts.settled_ = filledAfter(inputRate, outputRate);
  counts.silence_ = silentFrameLike(like, 1);
  if (!counts.silence_) return std::nullopt;
  counts.silence_->sample_rate = inputRate;
  FrameConverter probe(like.ch_layout, static_cast<AVSampleFormat>(like.format), inputRate, outputRate,
                       converter.outputChannels(), {});

  // Counted a sample at a time: a frame may end after any sample. Two periods after settling,
  // so that the second can be checked against the first.
  const std::int64_t measured = counts.settled_ + 2 * counts.period_;
  std::vector<std::int64_t> given(static_cast<std::size_t>(measured + 1), 0);
  for (std::int64_t n = 1; n <= measured; ++n) {
    given[static_cast<std::size_t>(n)] = given[static_cast<std::size_t>(n - 1)] + probe.convert(*counts.silence_, {});
  }
  for (std::int64_t n = counts.settled_ + counts.period_; n <= measured; ++n) {
    if (given[static_cast<std::size_t>(n)] !=
        given[static_cast<std::size_t>(n - counts.period_)] + counts.framesPerPeriod_) {
      return std::nullopt;
    }
  }
  // The second period served only the check: givenAfter folds later counts back into the first.
  given.resize(static_cast<std::size_t>(counts.settled_ + counts.period_));
  given.shrink_to_fit();
  counts.given_ = std::move(given);
  return counts;
}

bool ResampledCounts::covers(const AVFrame& frame) const noexcept {
  // A frame that states no rate counts as being at the part's.
  const bool partRate = frame.sample_rate == inputRate_ || frame.sample_rate == 0;
  return partRate && frame.ch_layout.nb_channels == channels_ && frame.nb_samples >= 1 &&
         frame.nb_samples <= inputRate_;
}

std::int64_t ResampledCounts::convert(std::int64_t samples) noexcept {
  const std::int64_t before = givenAfter(fed_);
  fed_ += samples;
  return givenAfter(fed_) - before;
}

void ResampledCounts::bringUp(FrameConverter& converter) const {
  const std::int64_t samples = equivalentFed();
  if (samples < 1) return;
  if (const FrameHandle silence = silentFrameLike(*silence_, samples)) converter.convert(*silence, {});
}

std::int64_t ResampledCounts::equivalentFed() const noexcept {
  const std::int64_t measured = settled_ + period_;
  // With 320 settled and a period of 147, 1000 samples fed are at the same place as 320 + 680 %
  // 147 = 412.
  return fed_ < measured ? fed_ : settled_ + (fed_ - settled_) % period_;
}

std::int64_t ResampledCounts::givenAfter(std::int64_t fed) const noexcept {
  if (fed < settled_ + period_) return given_[static_cast<std::size_t>(fed)];
  const std::int64_t past = fed - settled_;
  // With the same numbers and 160 frames a period, 1000 samples have given given_[412] + 4 * 160
  // frames.
  return given_[static_cast<std::size_t>(settled_ + past % period_)] + past / period_ * framesPerPeriod_;
}

}  // namespace tessaro::audio_engine::codec
