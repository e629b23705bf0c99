#pragma once
// Logging of the arguments that JavaScript passed to a native function.
#include <napi.h>

#include <juce_core/juce_core.h>

namespace tessaro {

// "{ " + the arguments joined with ", " + " }".
juce::String formatNapiArgs(const Napi::CallbackInfo& info);
// One value as the argument list shows it.
juce::String formatNapiValue(const Napi::Value& value);
// At AUDIO, as "[" + name + "] " + the argument list.
void audioLogNapiArgs(const Napi::CallbackInfo& info, const juce::String& name);
// At TRACE, as "[" + name + "] " + the argument list (parameter traffic).
void traceLogNapiArgs(const Napi::CallbackInfo& info, const juce::String& name);
// At TRACE, as "[" + name + "] " + the argument list.
void verboseLogNapiArgs(const Napi::CallbackInfo& info, const juce::String& name);
// At INFO, the argument list alone.
void infoLogNapiArgs(const Napi::CallbackInfo& info);

// Logs the arguments at INFO and the text at ERROR, then throws a TypeError with the text.
[[noreturn]] void throwArgumentError(const Napi::CallbackInfo& info, const juce::String& text);

}  // namespace tessaro
