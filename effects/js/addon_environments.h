#pragma once
// The JavaScript environments that have loaded the add-on: the main thread's and those of worker
// threads. Each keeps its own class constructors. The main environment (or, without one, the
// first) is JUCE's message thread; the add-on shuts down when the main environment ends, or the
// last one: a worker's end takes only its own objects with it.
#include <napi.h>

namespace tessaro::fxjs {

// Per environment, owned by it (its instance data) and freed when it ends.
struct EnvironmentData {
  Napi::FunctionReference fxrackConstructor;
  Napi::FunctionReference playbackConstructor;
};

// Registers the environment and makes its data; true when it is the main thread's.
bool registerEnvironment(Napi::Env env);
// Forgets the environment; true when its end is the add-on's shutdown.
bool unregisterEnvironment(napi_env env);
// Whether the environment has loaded the add-on and not ended since.
bool environmentIsLive(napi_env env);
// The environment's data; null for one that never loaded the add-on.
EnvironmentData* environmentData(Napi::Env env);

}  // namespace tessaro::fxjs
