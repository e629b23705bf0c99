#pragma once
// USB export paths of `rekordbox`: the PPTH text of a track on a device, its analysis folder, and
// the PPTH text of a track addressed by its bare file name.
#include <napi.h>

#include <string>

namespace tessaro::exporter::rekordbox::js {

Napi::Value ppthForUsb(const Napi::CallbackInfo& info);
Napi::Value usbAnlzPath(const Napi::CallbackInfo& info);
Napi::Value ppthForShareTree(const Napi::CallbackInfo& info);

// The value's text in Unicode Normalization Form C, by the realm's own String.prototype.normalize.
std::u16string normalizeNfc(const Napi::Value& value);

}  // namespace tessaro::exporter::rekordbox::js
