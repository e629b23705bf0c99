#pragma once
// The engine logger's callback slot is process-wide; a listener installed by one AudioSeparator is
// removed only by that instance (or its environment's teardown), never on behalf of another.
#include <napi.h>

namespace tessaro {

class AudioSeparator;

// Installs `owner`'s forwarding function in the slot and records the owner.
void installLogListener(AudioSeparator* owner, napi_env env);
// Empties the slot when it holds `owner`'s function; true when it did.
bool removeLogListenerOf(AudioSeparator* owner);
// Empties the slot when it holds the function of an instance of `env`.
void removeLogListenersOf(napi_env env);

}  // namespace tessaro
