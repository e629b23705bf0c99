#pragma once
// VideoExportFeed: the audio inlet of an export made by createVideoExport. It shares the export and
// pushes the application's interleaved stereo blocks into it.
#include <memory>

#include <napi.h>

#include "engine/video/export/driver/export_driver.h"

namespace tessaro::audio_engine::video {

class VideoExportFeed : public Napi::ObjectWrap<VideoExportFeed> {
 public:
  // A new feed of the export, made through this thread's constructor.
  static Napi::Object make(Napi::Env env, std::shared_ptr<ExportDriver> driver);

  explicit VideoExportFeed(const Napi::CallbackInfo& info);

 private:
  static Napi::Function define(Napi::Env env);
  Napi::Value pushAudio(const Napi::CallbackInfo& info);
  Napi::Value endOfAudio(const Napi::CallbackInfo& info);

  std::shared_ptr<ExportDriver> driver_;
};

}  // namespace tessaro::audio_engine::video
