#pragma once
// Cached lists of the input and output devices of every device type that the device manager offers,
// each type's default first. It rescans only when asked, and runs its change function only when a
// rescan finds a difference. Message thread only; no lock.
#include <functional>
#include <optional>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>

#include "effects/playback/audio_device.h"

class AudioDeviceList {
 public:
  explicit AudioDeviceList(juce::AudioDeviceManager& deviceManager);

  void updateAudioDeviceList();
  // A fresh scan of one direction; the cache is not touched.
  std::vector<AudioDevice> scanDevices(bool input);

  std::vector<AudioDevice> getInputDevices() const { return inputs; }
  std::vector<AudioDevice> getOutputDevices() const { return outputs; }
  // The first cached default of the type, or of any type when the type is empty.
  std::optional<AudioDevice> getDefaultInputDevice(const juce::String& deviceType) const;
  std::optional<AudioDevice> getDefaultOutputDevice(const juce::String& deviceType) const;

  std::function<void()> onDevicesChanged;

 private:
  static std::optional<AudioDevice> findDefault(const std::vector<AudioDevice>& devices, const juce::String& deviceType);

  juce::AudioDeviceManager& deviceManager;
  std::vector<AudioDevice> inputs;
  std::vector<AudioDevice> outputs;
};
