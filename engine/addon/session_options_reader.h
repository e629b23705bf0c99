#pragma once
// The options object of createEngine read into the session's options; throws a TypeError whose
// text begins with the key at fault, and leaves nothing behind when it does.
#include <napi.h>

#include "engine/host/session/session_options.h"

namespace tessaro::audio_engine::addon {

host::SessionOptions parseSessionOptions(const Napi::Object& options);

}  // namespace tessaro::audio_engine::addon
