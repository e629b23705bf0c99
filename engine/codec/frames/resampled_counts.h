#pragma once
// The frames a converter gives for each input frame of a part, found without converting the
// audio. After n input samples a resampler between two fixed rates has given a number of frames
// that depends on n alone, not on how the input was split into calls, and once its filter is
// filled that number grows by exactly Q for every P further samples (P and Q: the input and output
// rates over their greatest common divisor). Both are measured once a part, a sample at a time over
// silence, on a converter made as the converting one is; a frame table then counts a long source
// in the time its decoding takes instead of the far longer time its conversion would.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/codec/ffmpeg/av_handles.h"
#include "engine/codec/resample/frame_converter.h"

namespace tessaro::audio_engine::codec {

// Input samples after which a resampler between these rates holds only input in its filter, none
// of its start: past them its counts repeat with their period, and its frames are those of any
// resampler of the same rates fed the same samples from the same place of the period. A filter
// is some 32 output frames long, longer by the ratio when it downsamples.
std::int64_t filledAfter(int inputRate, int outputRate) noexcept;

class ResampledCounts {
 public:
  // Measures the counts of the part `converter` is ready for, on a fresh converter in the same
  // parameters fed silence like `like` (a frame of that part). None when the rate is too low or
  // the period too long to measure quickly, or when the counts did not repeat as they should.
  static std::optional<ResampledCounts> measure(const AVFrame& like, const FrameConverter& converter);

  // Whether the counts stand for the converter's on this frame of the part: one of at least one
  // sample and at most a second of input.
  bool covers(const AVFrame& frame) const noexcept;
  // The frames that converting the next `samples` input samples gives; they count as fed.
  std::int64_t convert(std::int64_t samples) noexcept;
  // Feeds `converter`, which has converted nothing of the part yet, silence that puts it in the
  // place of its period the counts are in: it then gives the counts this one would give.
  void bringUp(FrameConverter& converter) const;

  // Longer periods are not measured: the measuring takes some 50 ms of one-sample calls at this one.
  static constexpr std::int64_t kLongestPeriod = 65536;
  // Lower rates are not measured: each of their samples converts to many output frames, so that
  // the measuring converts minutes of audio (a fifth of a second's work at 1 Hz), and their frames
  // mostly last longer than the second the counts cover.
  static constexpr int kLowestRate = 8000;

 private:
  ResampledCounts() = default;
  std::int64_t givenAfter(std::int64_t fed) const noexcept;
  // The input samples after which a fresh converter gives the same counts as this one gives from
  // now on: it is in the same place of its period.
  std::int64_t equivalentFed() const noexcept;

  int inputRate_ = 0;
  int channels_ = 0;
  std::int64_t period_ = 0;           // input samples, P
  std::int64_t framesPerPeriod_ = 0;  // output frames, Q
  std::int64_t settled_ = 0;          // from here on the counts repeat with the period
  std::vector<std::int64_t> given_;   // frames given after n samples, for n < settled + period
  std::int64_t fed_ = 0;
  FrameHandle silence_;               // one sample of silence in the part's parameters
};

}  // namespace tessaro::audio_engine::codec
