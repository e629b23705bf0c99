/*
 * Both sources of notices meet in handleChange, which calls the owner's function directly on the
 * message thread and posts the call from elsewhere.
 */
#include "effects/playback/audio_device_change_listener.h"

#include "effects/foundation/logging/logger.h"

AudioDeviceChangeListener::AudioDeviceChangeListener(juce::AudioDeviceManager& manager) : deviceManager(manager) {
  // Made now rather than on the first call from another thread, where two threads could race to make it.
  masterReference.getSharedPointer(this);
  deviceManager.addChangeListener(this);
  defaultDeviceListener.onDefaultDeviceChanged = [this] { handleChange(DefaultDeviceChanged); };
}

AudioDeviceChangeListener::~AudioDeviceChangeListener() {
  deviceManager.removeChangeListener(this);
  // Calls that are still queued find null from here on and do nothing.
  masterReference.clear();
}

void AudioDeviceChangeListener::changeListenerCallback(juce::ChangeBroadcaster*) { handleChange(DeviceListChanged); }

void AudioDeviceChangeListener::handleChange(ChangeReason reason) {
  TSO_LOG(tessaro::LogLevel::Info, "External audio device change callback");
  if (juce::MessageManager::existsAndIsCurrentThread()) {
    if (onChange) onChange(reason);
    return;
  }
  TSO_LOG(tessaro::LogLevel::Info, "function called on a background thread");
  juce::WeakReference<AudioDeviceChangeListener> listener(this);
  juce::MessageManager::callAsync([listener, reason] {
    auto* self = listener.get();
    // onChange is looked up when the message runs, so a function that was replaced or cleared in
    // the meantime is respected.
    if (self != nullptr && self->onChange) self->onChange(reason);
  });
}
