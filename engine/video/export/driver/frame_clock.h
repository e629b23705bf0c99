#pragma once
// The frames that fall inside each block of an export's audio: one for every frame start before the
// end of the audio, so the video lasts exactly as long as the audio pushed.
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/video/model/planned_frame.h"

namespace tessaro::audio_engine::video {

class FrameClock {
 public:
  static constexpr int kMostFramesPerBlock = 1000;
  // How near a whole beat, as a share of the beat's number, a frame's beat must be to lie on it:
  // thousands of times the rounding of the arithmetic that gives the beat, a few nanoseconds of a
  // mix hours long.
  static constexpr double kOnWholeBeat = 1e-12;

  FrameClock(std::int32_t fps, std::int32_t sampleRate) : fps_(fps > 0 ? fps : 30), sampleRate_(sampleRate) {}

  // Frame i's start in microseconds, halves rounded up.
  std::int64_t frameStartUs(std::int64_t index) const;
  // The frames of a block of n sample frames; a frame's beat is beatAt of where in the block it
  // starts, as a share of the block (0 its first sample frame, 1 its end). A frame that starts on
  // the block's first sample frame is the block's. At most 1000 frames a block; the rest come later.
  void advance(std::int64_t frames, const std::function<double(double share)>& beatAt, std::vector<PlannedFrame>& out);
  // After the audio ended: the frames still starting before its end, with beats from beatAt.
  void catchUp(const std::function<double(double)>& beatAt, std::vector<PlannedFrame>& out);
  // The beat, or the whole beat it lies on to rounding: a frame whose time is a beat's time is on
  // that beat, not at the end of the one before.
  static double onWholeBeat(double beat);

 private:
  PlannedFrame next(double beat);
  // Whether the next frame starts before the sample frame, in whole numbers, so that no rounding
  // moves a frame across a block's edge.
  bool nextStartsBefore(std::int64_t sampleFrame) const;

  std::int32_t fps_;
  std::int64_t sampleRate_;
  std::int64_t nextIndex_ = 0;
  std::int64_t nextTimestampUs_ = 0;
  std::int64_t samplesSeen_ = 0;
};

}  // namespace tessaro::audio_engine::video
