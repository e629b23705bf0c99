/*
 * A run starts in hold, grows in extend and is emptied by take; heldValid_ tells whether the
 * stored frame and key still count.
 */
#include "engine/video/export/driver/repeat_frame_cache.h"

namespace tessaro::audio_engine::video {

bool RepeatFrameCache::extend(const PlannedFrame& frame, const std::string& key) {
  // The limit is inclusive: 980000 us held plus 20000 makes exactly 1000000 and still joins.
  if (!heldValid_ || heldDurationUs_ + frame.durationUs > kLongestUs || key != key_) return false;
  heldDurationUs_ += frame.durationUs;
  return true;
}

bool RepeatFrameCache::take(PlannedFrame& frame) {
  const bool valid = heldValid_;
  frame = held_;
  frame.durationUs = heldDurationUs_;
  heldValid_ = false;
  return valid;
}

bool RepeatFrameCache::hold(const PlannedFrame& frame, bool holdable, const std::string& key) {
  if (!holdable) return false;
  held_ = frame;
  heldDurationUs_ = frame.durationUs;
  heldValid_ = true;
  key_ = key;
  return true;
}

}  // namespace tessaro::audio_engine::video
