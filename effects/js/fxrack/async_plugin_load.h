#pragma once
// A plug-in load behind a promise. The lane's plug-in group answers either at once or later through
// the completion, which reaches the JavaScript thread (the message thread) while it pumps
// handleEvents; the promise is settled there. No thread of the pool waits for the answer.
#include <memory>

#include <napi.h>

#include "effects/engine/fxrack_engine.h"

namespace tessaro::fxjs {

// Starts the load of the validated description and returns its promise: resolved with the load
// result object, or rejected with a text when the load fails later.
Napi::Promise loadPluginBehindPromise(Napi::Env env, FxrackEngine& engine, std::size_t lane,
                                      const juce::PluginDescription& description, std::optional<juce::Uuid> id);

}  // namespace tessaro::fxjs
