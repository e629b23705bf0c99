#pragma once
// VideoExport: how the JavaScript thread that attached an export drives it. It gives the
// specification and the export's GL context, installs backgrounds drawn in JavaScript, runs the
// export (its end is the promise of run) and cancels, fails or observes it. While the export runs,
// the driver's threads hand their JavaScript work here through a thread-safe function.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <napi.h>

#include "addon-common/js_object_ref.h"
#include "engine/video/export/driver/export_driver.h"

namespace tessaro::audio_engine::video {

class VideoExport : public Napi::ObjectWrap<VideoExport> {
 public:
  // A new VideoExport of the export, made through this thread's constructor.
  static Napi::Object make(Napi::Env env, std::shared_ptr<ExportDriver> driver);
  // The eight counters as the JavaScript object that progress and videoExportProgress give.
  static Napi::Object progressObject(Napi::Env env, const ExportProgress& progress);

  explicit VideoExport(const Napi::CallbackInfo& info);
  ~VideoExport() override;

 private:
  struct PumpMessage {
    bool done = false;
    bool ok = false;
    std::string text;
  };
  static void pump(Napi::Env env, Napi::Function, VideoExport* self, PumpMessage* message);
  using Pump = Napi::TypedThreadSafeFunction<VideoExport, PumpMessage, &VideoExport::pump>;

  static Napi::Function define(Napi::Env env);
  Napi::Value specJson(const Napi::CallbackInfo& info);
  Napi::Value context(const Napi::CallbackInfo& info);
  Napi::Value setBackground(const Napi::CallbackInfo& info);
  Napi::Value run(const Napi::CallbackInfo& info);
  Napi::Value cancel(const Napi::CallbackInfo& info);
  Napi::Value fail(const Napi::CallbackInfo& info);
  Napi::Value progress(const Napi::CallbackInfo& info);
  void finishRun(Napi::Env env, bool ok, const std::string& text);

  std::shared_ptr<ExportDriver> driver_;
  std::vector<std::shared_ptr<addon::JsObjectRef>> layers_;
  bool runCalled_ = false;
  std::optional<Napi::Promise::Deferred> deferred_;
  Pump pump_;
  std::shared_ptr<std::atomic<bool>> wakePending_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tessaro::audio_engine::video
