#pragma once
// The module functions of the video export: createVideoExport makes a standalone export fed from
// JavaScript, attachVideoExport hands a waiting export to the calling thread, videoExportProgress
// reports an export that runs without JavaScript. addVideoExports puts them and VideoGl on the
// audio engine add-on's exports.
#include <napi.h>

namespace tessaro::audio_engine::video {

Napi::Value createVideoExport(const Napi::CallbackInfo& info);
Napi::Value attachVideoExport(const Napi::CallbackInfo& info);
Napi::Value videoExportProgress(const Napi::CallbackInfo& info);

void addVideoExports(Napi::Env env, Napi::Object exports);

}  // namespace tessaro::audio_engine::video
