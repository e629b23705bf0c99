#pragma once
// Conversions between the effects library's records and their JavaScript shapes. Outgoing
// conversions fail only through Node-API; incoming ones log bad property values at ERROR and fall
// back to defaults.
#include <cstdint>
#include <vector>

#include <napi.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "effects/engine/fxrack.h"
#include "effects/lanes/latency/audio_playhead.h"
#include "effects/lanes/multieffect/multi_effects.h"
#include "effects/lanes/parameters/parameter_layout.h"
#include "effects/lanes/plugins/plugin_result.h"

namespace tessaro::FxrackModels {

// The plug-in description object handed to JavaScript.
Napi::Object toNapiPluginDescription(Napi::Object object, const juce::PluginDescription& description);
Napi::Object pluginDescriptionToJs(Napi::Env env, const juce::PluginDescription& description);
Napi::Array pluginDescriptionsToJs(Napi::Env env, const juce::Array<juce::PluginDescription>& descriptions);

Napi::Object toNapiProcessAudioResult(Napi::Env env, const ProcessAudioResult& result);
Napi::Object toNapiPluginResult(Napi::Object object, const PluginResult& result);
Napi::Object toNapiLoadPluginResult(Napi::Object object, const LoadPluginResult& result);
Napi::Object toNapiPluginVisibilityResult(Napi::Object object, const PluginVisibilityResult& result);
Napi::Object toNapiGetPluginStateResult(Napi::Object object, const GetPluginStateResult& result);
Napi::Array toNapiParameterLayout(Napi::Env env, const ParameterLayout& layout);
Napi::Array toNapiUuidArray(Napi::Env env, const std::vector<juce::Uuid>& ids);

// Coerced to a number as JavaScript does, fraction dropped; NaN and infinities give 0.
std::int64_t napiValueToInt64(const Napi::Value& value);
// Coerced to a string and parsed as juce::Uuid parses text.
juce::Uuid napiValueToUuid(const Napi::Value& value);
juce::String napiValueToString(const Napi::Value& value);

juce::PluginDescription fromNapiPluginDescription(const Napi::Object& object);
// Marks the playhead as playing and reads "bpm", "timeInSamples" and "beatPosition"; a missing or
// mistyped one is reported and left unset.
void fromNapiAudioPlayhead(AudioPlayhead& playhead, const Napi::Object& object);
// Keys are macro indices 0 to 8 written in digits; values numbers.
MultiEffects::Parameters fromNapiMultiEffectParameters(const Napi::Object& object);

// The array's string elements that name an existing file or folder; other elements are dropped,
// a non-string with an ERROR line.
std::vector<juce::File> parseFileArrayArgument(const Napi::Array& array);

}  // namespace tessaro::FxrackModels
