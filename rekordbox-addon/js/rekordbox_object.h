#pragma once
#include <napi.h>

namespace tessaro::exporter::rekordbox::js {

// Builds the object `rekordbox` with its functions and sets it on the module's exports.
Napi::Object initModule(Napi::Env env, Napi::Object exports);

}  // namespace tessaro::exporter::rekordbox::js
