/*
 * Takes audio blocks from JavaScript and passes them to the driver it shares with the export.
 * pushAudio works in a fixed order: check the array's type, convert the beat, read the samples,
 * refuse a push that could never end, then set the beat and push.
 */
#include "engine/video/js/video_export_feed.h"

#include <cmath>

#include "engine/video/js/driver_handle.h"
#include "engine/video/js/per_thread_class.h"

namespace tessaro::audio_engine::video {

Napi::Function VideoExportFeed::define(Napi::Env env) {
  return DefineClass(env, "VideoExportFeed",
                     {InstanceMethod("pushAudio", &VideoExportFeed::pushAudio),
                      InstanceMethod("endOfAudio", &VideoExportFeed::endOfAudio)});
}

Napi::Object VideoExportFeed::make(Napi::Env env, std::shared_ptr<ExportDriver> driver) {
  thread_local PerThreadClass feedClass(&VideoExportFeed::define);
  return feedClass.constructor(env).New({makeDriverHandle(env, driver)});
}

VideoExportFeed::VideoExportFeed(const Napi::CallbackInfo& info) : Napi::ObjectWrap<VideoExportFeed>(info) {
  driver_ = driverOfHandle(info[0]);
  if (!driver_) throw Napi::Error::New(info.Env(), "VideoExportFeed is made by createVideoExport");
}

Napi::Value VideoExportFeed::pushAudio(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  // Other typed arrays are refused here, since the samples are read as 32-bit floats below.
  if (!info[0].IsTypedArray() || info[0].As<Napi::TypedArray>().TypedArrayType() != napi_float32_array) {
    throw Napi::TypeError::New(env, "pushAudio(samples: Float32Array, beatTime)");
  }
  const Napi::Number beatTime = info[1].ToNumber();
  const double beat = beatTime.DoubleValue();
  // A beat that is no finite number has no frames between it and its neighbours' beats.
  if (!std::isfinite(beat)) {
    // A missing beat also ends here, because undefined converts to NaN.
    throw Napi::TypeError::New(env, "pushAudio: the beat " + beatTime.ToString().Utf8Value() +
                                        " is not a finite number");
  }
  // The samples' memory and length are read once the beat is converted: its valueOf may detach or
  // shrink their buffer.
  const auto samples = info[0].As<Napi::Float32Array>();
  // Two interleaved samples make a frame: 960 samples are 480 frames, and so are 961, the odd last
  // one being left out.
  const std::size_t frames = samples.ElementLength() / 2;
  // Asked before setBeat, so a refused block leaves the driver's beat as it was.
  if (driver_->pushWouldWaitForever()) {
    throw Napi::Error::New(env, "video export: the audio queue is full and the export has not been run; call run() "
                                "before pushing more");
  }
  // The beat belongs to the block pushed next, so it has to be set first.
  driver_->setBeat(beat);
  return Napi::Boolean::New(env, driver_->pushAudio(samples.Data(), frames));
}

Napi::Value VideoExportFeed::endOfAudio(const Napi::CallbackInfo& info) {
  driver_->endAudio();
  return info.Env().Undefined();
}

}  // namespace tessaro::audio_engine::video
