/*
 * Holds the counts and their mutex in heap objects made on first use and never freed, so a context
 * destroyed during static teardown can still reach them.
 */
#include "engine/video/gl/context/display_uses.h"

namespace tessaro::audio_engine::video {

std::mutex& DisplayUses::mutex() {
  static std::mutex* guard = new std::mutex;  // kept until the process ends, like the map
  return *guard;
}

std::map<void*, std::size_t>& DisplayUses::counts() {
  static auto* uses = new std::map<void*, std::size_t>;
  return *uses;
}

std::size_t DisplayUses::count(void* display) {
  std::lock_guard lock(mutex());
  // find adds no entry for an unknown display.
  auto found = counts().find(display);
  return found == counts().end() ? 0 : found->second;
}

}  // namespace tessaro::audio_engine::video
