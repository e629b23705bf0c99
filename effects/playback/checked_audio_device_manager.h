#pragma once
// The device manager of the audio output: JUCE's own, without its ALSA device types when an ALSA
// device text is not canonical UTF-8 (alsa_device_texts.h). JUCE scans a device type once, as it
// makes it, and would write past such a text's end; the ALSA devices are then not listed, with one
// error line in the log, and the other device types stay.
#include <juce_audio_devices/juce_audio_devices.h>

class CheckedAudioDeviceManager : public juce::AudioDeviceManager {
 public:
  void createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) override;
};
