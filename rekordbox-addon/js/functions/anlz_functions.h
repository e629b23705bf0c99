#pragma once
// The ANLZ entry points of `rekordbox`: reading, writing, saving, section edits and validation.
#include <napi.h>

namespace tessaro::exporter::rekordbox::js {

Napi::Value readAnlz(const Napi::CallbackInfo& info);
Napi::Value writeAnlz(const Napi::CallbackInfo& info);
Napi::Value saveAnlz(const Napi::CallbackInfo& info);
Napi::Value setSection(const Napi::CallbackInfo& info);
Napi::Value validateAnlz(const Napi::CallbackInfo& info);

}  // namespace tessaro::exporter::rekordbox::js
