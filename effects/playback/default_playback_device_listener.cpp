/*
 * The function handed out keeps only a weak reference, logs on the calling thread and posts the
 * rest.
 */
#include "effects/playback/default_playback_device_listener.h"

#include "effects/foundation/logging/logger.h"

DefaultPlaybackDeviceListener::DefaultPlaybackDeviceListener() {
  // The anchor exists before any other thread can ask for a weak reference.
  masterReference.getSharedPointer(this);
}

DefaultPlaybackDeviceListener::~DefaultPlaybackDeviceListener() { masterReference.clear(); }

std::function<void()> DefaultPlaybackDeviceListener::noticeFunction() {
  juce::WeakReference<DefaultPlaybackDeviceListener> listener(this);
  return [listener] {
    TSO_LOG(tessaro::LogLevel::Info, "Default input or output device changed");
    // Posted even from the message thread, so onDefaultDeviceChanged does not run inside the
    // source's own call.
    juce::MessageManager::callAsync([listener] {
      auto* self = listener.get();
      if (self != nullptr && self->onDefaultDeviceChanged) self->onDefaultDeviceChanged();
    });
  };
}
