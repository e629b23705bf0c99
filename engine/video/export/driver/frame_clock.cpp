#include "engine/video/export/driver/frame_clock.h"

#include <algorithm>
#include <cmath>

#include "engine/core/math/checked_conversions.h"

namespace tessaro::audio_engine::video {
namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;

}  // namespace

std::int64_t FrameClock::frameStartUs(std::int64_t index) const {
  const double x = static_cast<double>(index) * 1e6 / fps_;
  double start = std::floor(x);
  if (x - start >= 0.5) start += 1;
  return core::saturatingCast<std::int64_t>(start);
}

double FrameClock::onWholeBeat(double beat) {
  const double whole = std::round(beat);
  // + 0 turns a negative zero into beat 0.
  return std::abs(beat - whole) <= kOnWholeBeat * std::max(1.0, std::abs(whole)) ? whole + 0.0 : beat;
}

PlannedFrame FrameClock::next(double beat) {
  PlannedFrame frame;
  frame.index = nextIndex_;
  frame.timestampUs = nextTimestampUs_;
  frame.durationUs = frameStartUs(nextIndex_ + 1) - nextTimestampUs_;
  frame.seconds = static_cast<double>(nextTimestampUs_) / 1e6;
  frame.beat = onWholeBeat(beat);
  ++nextIndex_;
  nextTimestampUs_ = frameStartUs(nextIndex_);
  return frame;
}

bool FrameClock::nextStartsBefore(std::int64_t sampleFrame) const {
  return nextTimestampUs_ * sampleRate_ < sampleFrame * kMicrosecondsPerSecond;
}

void FrameClock::advance(std::int64_t frames, const std::function<double(double share)>& beatAt,
                         std::vector<PlannedFrame>& out) {
  const std::int64_t end = samplesSeen_ + frames;
  const double span = static_cast<double>(frames) * static_cast<double>(kMicrosecondsPerSecond);
  for (int emitted = 0; emitted < kMostFramesPerBlock && nextStartsBefore(end); ++emitted) {
    // Where in the block the frame starts, as a share of it, counted exactly in sample frames times
    // a million; a frame left over from a long block before starts before this one, at a share
    // below 0.
    const auto into = static_cast<double>(nextTimestampUs_ * sampleRate_ - samplesSeen_ * kMicrosecondsPerSecond);
    out.push_back(next(beatAt(frames > 0 ? into / span : 0)));
  }
  samplesSeen_ = end;
}

void FrameClock::catchUp(const std::function<double(double)>& beatAt, std::vector<PlannedFrame>& out) {
  while (nextStartsBefore(samplesSeen_)) {
    out.push_back(next(beatAt(static_cast<double>(nextTimestampUs_) / 1e6)));
  }
}

}  // namespace tessaro::audio_engine::video
