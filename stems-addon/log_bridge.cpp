/*
 * Keeps a record of which AudioSeparator, in which environment, filled the logger's callback slot.
 * Slot and record change together under one mutex. Installing replaces whoever was there, while
 * both removals check the record first and leave another owner's callback alone.
 */
#include "stems-addon/log_bridge.h"

#include <mutex>

#include "stems-addon/audio_separator.h"
#include "stems/core/logger.h"

namespace tessaro {
namespace {

struct SlotOwner {
  std::mutex mutex;
  AudioSeparator* instance = nullptr;
  napi_env env = nullptr;
};

SlotOwner& slotOwner() {
  static SlotOwner owner;
  return owner;
}

}  // namespace

void installLogListener(AudioSeparator* owner, napi_env env) {
  SlotOwner& slot = slotOwner();
  std::lock_guard lock(slot.mutex);
  // The lambda holds a bare pointer, so `owner` must be out of the slot before it is destroyed;
  // its destructor sees to that.
  core::setLogCallback(
      [owner](const std::string& level, const std::string& message) { owner->forwardLog(level, message); });
  slot.instance = owner;
  slot.env = env;
}

bool removeLogListenerOf(AudioSeparator* owner) {
  SlotOwner& slot = slotOwner();
  std::lock_guard lock(slot.mutex);
  if (slot.instance != owner) return false;
  core::clearLogCallback();
  slot.instance = nullptr;
  slot.env = nullptr;
  return true;
}

void removeLogListenersOf(napi_env env) {
  SlotOwner& slot = slotOwner();
  std::lock_guard lock(slot.mutex);
  if (slot.instance == nullptr || slot.env != env) return;
  core::clearLogCallback();
  slot.instance = nullptr;
  slot.env = nullptr;
}

}  // namespace tessaro
