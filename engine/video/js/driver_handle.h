#pragma once
// How the video export functions hand an export to the constructors of VideoExportFeed and
// VideoExport: an external tagged with this area's own tag that points at the caller's shared
// reference, valid only during the constructor call. JavaScript never sees it, and any other value
// given to those constructors is refused.
#include <memory>

#include <napi.h>

#include "engine/video/export/driver/export_driver.h"

namespace tessaro::audio_engine::video {

Napi::Value makeDriverHandle(Napi::Env env, std::shared_ptr<ExportDriver>& driver);
// The export behind a handle made by makeDriverHandle, or null for any other value.
std::shared_ptr<ExportDriver> driverOfHandle(const Napi::Value& value);

}  // namespace tessaro::audio_engine::video
