/*
 * Hands out frame ids from one atomic counter, starting at 0 and shared by all threads.
 */
#include "engine/video/gl/background_video/decoded_frame.h"

namespace tessaro::audio_engine::video {

std::uint64_t DecodedFrame::nextId() noexcept {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tessaro::audio_engine::video
