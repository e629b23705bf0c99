#pragma once
// rekordbox.mp3Timeline(path | buffer): how rekordbox's players read an MP3 file and whether the
// analysis lines up with that reading, or null for input that is no MP3.
#include <napi.h>

namespace tessaro::exporter::rekordbox::js {

Napi::Value mp3Timeline(const Napi::CallbackInfo& info);

}  // namespace tessaro::exporter::rekordbox::js
