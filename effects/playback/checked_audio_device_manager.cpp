/*
 * Lets JUCE fill the list of device types, then checks the ALSA texts and drops the ALSA types if
 * one is bad.
 */
#include "effects/playback/checked_audio_device_manager.h"

#include <algorithm>
#include <optional>

#include "effects/foundation/logging/logger.h"
#include "effects/playback/alsa_device_texts.h"

void CheckedAudioDeviceManager::createAudioDeviceTypes(juce::OwnedArray<juce::AudioIODeviceType>& types) {
  juce::AudioDeviceManager::createAudioDeviceTypes(types);
  const auto isAlsa = [](const juce::AudioIODeviceType* type) { return type->getTypeName().startsWith("ALSA"); };
  if (!std::any_of(types.begin(), types.end(), isAlsa)) return;
  const std::optional<juce::String> error = alsaDeviceTextError();
  if (!error) return;
  TSO_LOG(tessaro::LogLevel::Error, "ALSA devices are not listed: " + *error);
  // Runs backwards, because a removal moves the later entries down and a forward loop would skip
  // the next one.
  for (int index = types.size(); --index >= 0;)
    if (isAlsa(types[index])) types.remove(index);
}
