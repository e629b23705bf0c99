#include "engine/video/export/driver/frame_clock.h"

#include <cmath>

#include "engine/core/math/checked_conversions.h"

namespace tessaro::audio_engine::video {

std::int64_t FrameClock::frameStartUs(std::int64_t index) const {
  const double x = static_cast<double>(index) * 1e6 / fps_;
  double start = std::floor(x);
  if (x - start >= 0.5) start += 1;
  return core::saturatingCast<std::int64_t>(start);
}

PlannedFrame FrameClock::next(double beat) {
  PlannedFrame frame;
  frame.index = nextIndex_;
  frame.timestampUs = nextTimestampUs_;
  frame.durationUs = frameStartUs(nextIndex_ + 1) - nextTimestampUs_;
  frame.seconds = static_cast<double>(nextTimestampUs_) / 1e6;
  frame.beat = beat;
  ++nextIndex_;
  nextTimestampUs_ = frameStartUs(nextIndex_);
  return frame;
}

void FrameClock::advance(std::int64_t frames, double beat, double endBeat, std::vector<PlannedFrame>& out) {
  const double seen = static_cast<double>(samplesSeen_);
  const double endMs = (static_cast<double>(frames) / sampleRate_ + seen / sampleRate_) * 1000;
  const double startMs = seen / sampleRate_ * 1000;
  const double slope = endMs > startMs ? (endBeat - beat) / (endMs - startMs) : 0;
  for (int emitted = 0; static_cast<double>(nextTimestampUs_) / 1000 < endMs && emitted < kMostFramesPerBlock;
       ++emitted) {
    out.push_back(next((static_cast<double>(nextTimestampUs_) / 1000 - startMs) * slope + beat));
  }
  samplesSeen_ += frames;
}

void FrameClock::catchUp(const std::function<double(double)>& beatAt, std::vector<PlannedFrame>& out) {
  const double audioMs = static_cast<double>(samplesSeen_) / sampleRate_ * 1000;
  while (audioMs > static_cast<double>(nextTimestampUs_) / 1000) {
    out.push_back(next(beatAt(static_cast<double>(nextTimestampUs_) / 1e6)));
  }
}

}  // namespace tessaro::audio_engine::video
