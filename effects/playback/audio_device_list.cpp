/*
 * Asks each device type for its devices and joins the answers into one list per direction. An
 * update scans both directions, compares them with the cache, and stores them before it tells the
 * owner. The default lookups read the cache and do not scan.
 */
#include "effects/playback/audio_device_list.h"

#include <algorithm>

#include "effects/foundation/logging/logger.h"

AudioDeviceList::AudioDeviceList(juce::AudioDeviceManager& manager) : deviceManager(manager) {}

std::vector<AudioDevice> AudioDeviceList::scanDevices(bool input) {
  std::vector<AudioDevice> result;
  for (juce::AudioIODeviceType* type : deviceManager.getAvailableDeviceTypes()) {
    TSO_LOG(tessaro::LogLevel::Debug, "Scanning " + juce::String(input ? "input" : "output") + ": " + type->getTypeName());
    // The scan comes first, because the default index and the names below are read from its
    // result.
    type->scanForDevices();
    const int defaultIndex = type->getDefaultDeviceIndex(input);
    const juce::StringArray names = type->getDeviceNames(input);
    std::vector<AudioDevice> devices;
    for (int i = 0; i < names.size(); ++i) devices.push_back({type->getTypeName(), names[i], i == defaultIndex});
    // The flags are already set, as the default index counts in the scanned order. The partition
    // is stable: A, B, C with B as default becomes B, A, C.
    std::stable_partition(devices.begin(), devices.end(), [](const AudioDevice& device) { return device.isDefault; });
    result.insert(result.end(), devices.begin(), devices.end());
  }
  return result;
}

void AudioDeviceList::updateAudioDeviceList() {
  TSO_LOG(tessaro::LogLevel::Info, "");
  std::vector<AudioDevice> newInputs = scanDevices(true);
  std::vector<AudioDevice> newOutputs = scanDevices(false);
  // Order and default flags are compared along with the names, so a moved default alone counts as
  // a change.
  if (newInputs == inputs && newOutputs == outputs) return;
  TSO_LOG(tessaro::LogLevel::Info, "Audio devices have changed");
  inputs = std::move(newInputs);
  outputs = std::move(newOutputs);
  if (onDevicesChanged) onDevicesChanged();
}

std::optional<AudioDevice> AudioDeviceList::findDefault(const std::vector<AudioDevice>& devices,
                                                        const juce::String& deviceType) {
  // With an empty type, the first device type that has a default wins.
  for (const AudioDevice& device : devices)
    if (device.isDefault && (deviceType.isEmpty() || device.deviceType == deviceType)) return device;
  return std::nullopt;
}

std::optional<AudioDevice> AudioDeviceList::getDefaultInputDevice(const juce::String& deviceType) const {
  return findDefault(inputs, deviceType);
}

std::optional<AudioDevice> AudioDeviceList::getDefaultOutputDevice(const juce::String& deviceType) const {
  return findDefault(outputs, deviceType);
}
