/*
 * Wraps a shared driver in a JavaScript object and carries its work across threads. Backgrounds
 * become external layers of the driver; run launches it with two callbacks that post messages to a
 * thread-safe function, and pump receives those on the JavaScript thread. A wake message runs the
 * tasks the driver has waiting, and a done message joins the video thread and settles the promise.
 * Ref and the thread-safe function, both taken in run, are given back in finishRun.
 */
#include "engine/video/js/video_export.h"

#include "engine/video/js/context_handle.h"
#include "engine/video/js/driver_handle.h"
#include "engine/video/js/js_background.h"
#include "engine/video/js/per_thread_class.h"

namespace tessaro::audio_engine::video {

Napi::Function VideoExport::define(Napi::Env env) {
  return DefineClass(env, "VideoExport",
                     {InstanceMethod("specJson", &VideoExport::specJson),
                      InstanceMethod("context", &VideoExport::context),
                      InstanceMethod("setBackground", &VideoExport::setBackground),
                      InstanceMethod("run", &VideoExport::run),
                      InstanceMethod("cancel", &VideoExport::cancel),
                      InstanceMethod("fail", &VideoExport::fail),
                      InstanceMethod("progress", &VideoExport::progress)});
}

Napi::Object VideoExport::make(Napi::Env env, std::shared_ptr<ExportDriver> driver) {
  // A constructor belongs to one JavaScript environment, so each thread keeps its own.
  thread_local PerThreadClass exportClass(&VideoExport::define);
  return exportClass.constructor(env).New({makeDriverHandle(env, driver)});
}

Napi::Object VideoExport::progressObject(Napi::Env env, const ExportProgress& progress) {
  Napi::Object result = Napi::Object::New(env);
  result.Set("framesDrawn", Napi::Number::New(env, static_cast<double>(progress.framesDrawn)));
  result.Set("blocksDone", Napi::Number::New(env, static_cast<double>(progress.blocksDone)));
  result.Set("drawMs", Napi::Number::New(env, progress.drawMs));
  result.Set("composeMs", Napi::Number::New(env, progress.composeMs));
  result.Set("readbackMs", Napi::Number::New(env, progress.readbackMs));
  result.Set("encodeMs", Napi::Number::New(env, progress.encodeMs));
  result.Set("planMs", Napi::Number::New(env, progress.planMs));
  result.Set("planWaitMs", Napi::Number::New(env, progress.planWaitMs));
  return result;
}

VideoExport::VideoExport(const Napi::CallbackInfo& info) : Napi::ObjectWrap<VideoExport>(info) {
  driver_ = driverOfHandle(info[0]);
  // Stops a constructor call from JavaScript that brings no driver handle; the other methods use
  // driver_ without a null check.
  if (!driver_) throw Napi::TypeError::New(info.Env(), "VideoExport is made by attachVideoExport");
}

VideoExport::~VideoExport() {
  // The driver may outlive this object (a feed or the engine holds it): its layers must not reach
  // the JavaScript objects any more.
  for (const std::shared_ptr<addon::JsObjectRef>& layer : layers_) layer->reset();
}

Napi::Value VideoExport::specJson(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), driver_->spec().specJson);
}

Napi::Value VideoExport::context(const Napi::CallbackInfo& info) {
  std::string error;
  if (driver_->ensureContext(error) == nullptr) throw Napi::Error::New(info.Env(), "video export: " + error);
  return makeContextHandle(info.Env(), driver_->sharedContext());
}

Napi::Value VideoExport::setBackground(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  const std::string name = info[0].ToString().Utf8Value();
  if (!info[1].IsObject() && !info[1].IsFunction()) {
    throw Napi::TypeError::New(env, "setBackground(name, { draw(frame, scene) })");
  }
  auto reference = addon::JsObjectRef::make(info[1]);
  // layers_ and the layer's JsBackground share this one reference, so resetting it here also cuts
  // off a layer that the driver still holds.
  layers_.push_back(reference);
  auto layer = std::make_shared<ExternalLayer>();
  layer->name = "js:" + name;
  // The side is matched on the bare name: "waves" draws sides whose background is "waves", though
  // the layer is called "js:waves". A side without settings is not drawn.
  layer->drawsSide = [name](const SceneState& side) {
    return side.settings != nullptr && side.settings->background == name;
  };
  layer->render = [background = JsBackground(name, std::move(reference))](
                      const FrameInputs& inputs, const SceneState& side, int) { return background.draw(inputs, side); };
  driver_->addExternalLayer(name, std::move(layer));
  return env.Undefined();
}

Napi::Value VideoExport::run(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (runCalled_) throw Napi::Error::New(env, "video export: run() was called twice");
  // Set before the launch, so a run whose launch failed can't be tried again either.
  runCalled_ = true;
  deferred_.emplace(Napi::Promise::Deferred::New(env));
  // The thread-safe function holds a bare pointer to this object, so it must not be collected
  // before finishRun calls Unref.
  Ref();
  // The queue has no size limit (0) and one holder (1), which the single Release in finishRun
  // answers.
  pump_ = Pump::New(env, "tso video export", 0, 1, this);
  // Both run on the driver's threads: they only post, never block, and a failed post is dropped.
  auto wake = [pump = pump_, pending = wakePending_] {
    // Wakes are merged: while one message is waiting, further wakes return here. The flag is
    // shared rather than a plain member, so a wake that comes after this object is gone still
    // finds it.
    if (pending->exchange(true)) return;
    auto* message = new PumpMessage;
    if (pump.NonBlockingCall(message) != napi_ok) {
      delete message;
      // Without this a failed post would leave the flag set and silence every later wake.
      pending->store(false);
    }
  };
  auto onDone = [pump = pump_](bool ok, const std::string& text) {
    auto* message = new PumpMessage{true, ok, text};
    if (pump.NonBlockingCall(message) != napi_ok) delete message;
  };
  try {
    driver_->launch(std::move(wake), std::move(onDone));
  } catch (const std::exception& failure) {
    // A launch that throws rejects the promise instead of throwing from run; deferred_ stays
    // filled, so the promise can still be returned below.
    finishRun(env, false, failure.what());
  }
  return deferred_->Promise();
}

void VideoExport::pump(Napi::Env env, Napi::Function, VideoExport* self, PumpMessage* message) {
  // Owned before the first return, so the message is also freed when the environment is shutting
  // down and env is null.
  std::unique_ptr<PumpMessage> owned(message);
  if (env == nullptr || self == nullptr) return;
  if (!owned->done) {
    // Cleared before the tasks run: a task added meanwhile can then post a new message. Cleared
    // afterwards, its wake could be swallowed and the task left waiting.
    self->wakePending_->store(false);
    self->driver_->runCallerTasks();
    return;
  }
  // Joined before the layers are let go and the promise settles, so code that awaits run finds the
  // video thread ended.
  self->driver_->joinVideoThread();
  self->finishRun(env, owned->ok, owned->text);
}

void VideoExport::finishRun(Napi::Env env, bool ok, const std::string& text) {
  for (const std::shared_ptr<addon::JsObjectRef>& layer : layers_) layer->reset();
  if (ok) {
    deferred_->Resolve(Napi::Boolean::New(env, true));
  } else {
    const std::string reason = text.empty() ? "the video export failed" : text;
    deferred_->Reject(Napi::Error::New(env, "video export: " + reason).Value());
  }
  pump_.Release();
  // Comes last, as the object may be collected from here on once JavaScript holds it no more.
  Unref();
}

Napi::Value VideoExport::cancel(const Napi::CallbackInfo& info) {
  driver_->cancel();
  return info.Env().Undefined();
}

Napi::Value VideoExport::fail(const Napi::CallbackInfo& info) {
  // Only a call without arguments gets the default text; fail(undefined) gives "undefined". The
  // promise is not settled here but in finishRun.
  const std::string text = info.Length() > 0 ? info[0].ToString().Utf8Value() : "the video export failed";
  driver_->abort(text);
  return info.Env().Undefined();
}

Napi::Value VideoExport::progress(const Napi::CallbackInfo& info) {
  return progressObject(info.Env(), driver_->progress());
}

}  // namespace tessaro::audio_engine::video
