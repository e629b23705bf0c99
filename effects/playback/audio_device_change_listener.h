#pragma once
// Turns the device manager's change broadcasts and the default-device notices into one call of its
// owner's function, always on the message thread, with the reason. Calls from other threads are posted
// holding a weak reference, so the listener may go while they are queued.
#include <functional>

#include <juce_audio_devices/juce_audio_devices.h>

#include "effects/playback/default_playback_device_listener.h"

class AudioDeviceChangeListener : public juce::ChangeListener {
 public:
  enum ChangeReason { DeviceListChanged = 0, DefaultDeviceChanged = 1 };

  explicit AudioDeviceChangeListener(juce::AudioDeviceManager& deviceManager);
  ~AudioDeviceChangeListener() override;

  void changeListenerCallback(juce::ChangeBroadcaster* source) override;
  void handleChange(ChangeReason reason);

  DefaultPlaybackDeviceListener& getDefaultDeviceListener() { return defaultDeviceListener; }

  std::function<void(ChangeReason)> onChange;

 private:
  juce::AudioDeviceManager& deviceManager;
  DefaultPlaybackDeviceListener defaultDeviceListener;

  friend class juce::WeakReference<AudioDeviceChangeListener>;
  juce::WeakReference<AudioDeviceChangeListener>::Master masterReference;
};
