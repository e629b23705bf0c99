#pragma once
// For variable-frame-rate exports: a still frame held while the frames after it look the same, so
// that it is read back once with the run's whole duration (at most 1 s).
#include <cstdint>
#include <string>

#include "engine/video/model/planned_frame.h"

namespace tessaro::audio_engine::video {

class RepeatFrameCache {
 public:
  static constexpr std::int64_t kLongestUs = 1000000;

  // Adds the frame to the held run when its key matches and the run stays within 1 s.
  bool extend(const PlannedFrame& frame, const std::string& key);
  // The held frame with the run's duration, when one was held; nothing is held afterwards.
  bool take(PlannedFrame& frame);
  bool hold(const PlannedFrame& frame, bool holdable, const std::string& key);

 private:
  PlannedFrame held_;
  bool heldValid_ = false;
  std::int64_t heldDurationUs_ = 0;
  std::string key_;
};

}  // namespace tessaro::audio_engine::video
