#pragma once
// Conversions between the effects library's records and their JavaScript shapes.
#include <vector>

#include <napi.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace tessaro::FxrackModels {

// The plug-in description object handed to JavaScript.
Napi::Object pluginDescriptionToJs(Napi::Env env, const juce::PluginDescription& description);
Napi::Array pluginDescriptionsToJs(Napi::Env env, const juce::Array<juce::PluginDescription>& descriptions);

// The array's string elements that name an existing file or folder; other elements are dropped,
// a non-string with an ERROR line.
std::vector<juce::File> parseFileArrayArgument(const Napi::Array& array);

}  // namespace tessaro::FxrackModels
