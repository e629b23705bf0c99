#pragma once
// One audio device as the application sees it: its device type, its name within the type, and whether
// the type reports it as its default for the direction of the list that holds it.
#include <juce_core/juce_core.h>

struct AudioDevice {
  juce::String deviceType;
  juce::String deviceName;
  bool isDefault = false;

  bool operator==(const AudioDevice& other) const = default;
};
