#pragma once
// The frames a resampler gives for each input frame, found without converting the audio. After n
// input samples a resampler between two fixed rates has given a number of frames that depends on
// n alone, not on how the input was split into calls, and once its filter is filled that number
// grows by exactly Q for every P further samples (P and Q: the input and output rates over their
// greatest common divisor). Both are measured once, a sample at a time over silence, on a
// resampler made as the converting one is; a frame table then counts a long source in the time
// its decoding takes instead of the far longer time its conversion would.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/codec/ffmpeg/av_handles.h"

extern "C" {
#include <libswresample/swresample.h>
}

namespace tessaro::audio_engine::codec {

// Input samples after which a resampler between these rates holds only input in its filter, none
// of its start: past them its counts repeat with their period, and its frames are those of any
// resampler of the same rates fed the same samples from the same place of the period. A filter
// is some 32 output frames long, longer by the ratio when it downsamples.
std::int64_t filledAfter(int inputRate, int outputRate) noexcept;

class ResampledCounts {
 public:
  // Measures `resampler` (fresh, converting inputRate to outputRate), which it uses up. None when
  // its period is too long to measure quickly, or when its counts did not repeat as they should.
  static std::optional<ResampledCounts> measure(SwrHandle resampler, int inputRate, int outputRate);

  // Feeds `samples` samples of silence to the resampler and drops what it gives, in pieces small
  // enough for any rate.
  static void feedSilence(SwrContext& resampler, std::int64_t samples);

  // Whether the counts stand for the resampler's on this frame: one at the measured rate and
  // channel count, of at least one sample and at most a second of input.
  bool covers(const AVFrame& frame) const noexcept;
  // The frames that converting the next `samples` input samples gives; they count as fed.
  std::int64_t convert(std::int64_t samples) noexcept;
  // The input samples after which a fresh resampler gives the same counts as this one gives from
  // now on: it is in the same place of its period.
  std::int64_t equivalentFed() const noexcept;

  // Longer periods are not measured: the measuring takes some 50 ms of one-sample calls at this one.
  static constexpr std::int64_t kLongestPeriod = 65536;

 private:
  ResampledCounts() = default;
  std::int64_t givenAfter(std::int64_t fed) const noexcept;

  int inputRate_ = 0;
  int channels_ = 0;
  std::int64_t period_ = 0;           // input samples, P
  std::int64_t framesPerPeriod_ = 0;  // output frames, Q
  std::int64_t settled_ = 0;          // from here on the counts repeat with the period
  std::vector<std::int64_t> given_;   // frames given after n samples, for n < settled + period
  std::int64_t fed_ = 0;
};

}  // namespace tessaro::audio_engine::codec
