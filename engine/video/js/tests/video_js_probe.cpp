// Test add-on: VideoGl, the export context handle, the JavaScript frame sinks and backgrounds, built from the
// audio engine add-on's sources, with drivers that stand in for the export around them.
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "addon-common/addon_registration.h"
#include "addon-common/js_object_ref.h"
#include "engine/video/export/sinks/tee_sink.h"
#include "engine/video/gl/context/egl_state.h"
#include "engine/video/js/callback_sink.h"
#include "engine/video/js/context_handle.h"
#include "engine/video/js/js_background.h"
#include "engine/video/js/video_gl.h"

namespace {

using namespace tessaro::audio_engine::video;

// A native first sink of a tee that records what reached it and fails where it is told to.
class RecordingSink : public FrameSink {
 public:
  RecordingSink(std::vector<std::string>& log, bool fail) : log_(log), fail_(fail) {}
  bool writeAudio(const float*, std::size_t frames, std::string& error) override {
    return step("audio " + std::to_string(frames), error);
  }
  bool writeVideo(const VideoFrameView& frame, std::string& error) override {
    return step("video " + std::to_string(frame.index), error);
  }
  bool finish(std::string& error) override { return step("finish", error); }
  void abandon() override { log_.push_back("abandon"); }

 private:
  bool step(const std::string& what, std::string& error) {
    log_.push_back(what);
    if (fail_) error = "the file is full";
    return !fail_;
  }
  std::vector<std::string>& log_;
  bool fail_;
};

// A 3 x 2 frame with rows of 16 bytes, the padding 0xEE, pixel (x, y) = (x, y, 10 x + y, 255).
struct PaddedFrame {
  std::uint8_t bytes[32];
  VideoFrameView view;
  explicit PaddedFrame(std::int64_t index) {
    std::memset(bytes, 0xEE, sizeof bytes);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        std::uint8_t* pixel = bytes + y * 16 + x * 4;
        pixel[0] = static_cast<std::uint8_t>(x);
        pixel[1] = static_cast<std::uint8_t>(y);
        pixel[2] = static_cast<std::uint8_t>(10 * x + y);
        pixel[3] = 255;
      }
    }
    view.index = index;
    view.timestampUs = index * 33333;
    view.durationUs = 33334;
    view.beat = 1.5;
    view.rgba = bytes;
    view.width = 3;
    view.height = 2;
    view.rgbaStride = 16;
  }
};

Napi::Object report(Napi::Env env, bool ok, const std::string& error) {
  Napi::Object result = Napi::Object::New(env);
  result.Set("ok", ok);
  result.Set("error", error);
  return result;
}

// Runs a CallbackSink over the target: audio of 4800 frames, frame 7, finish; the results in order.
Napi::Value driveCallbackSink(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  CallbackSink sink(info[0].As<Napi::Object>());
  std::string error;
  Napi::Array results = Napi::Array::New(env);
  results.Set(0u, report(env, sink.writeAudio(nullptr, 4800, error), error));
  PaddedFrame frame(7);
  results.Set(1u, report(env, sink.writeVideo(frame.view, error), error));
  results.Set(2u, report(env, sink.takesNv12(), error));
  D3d11Attachment attachment;
  const bool attached = sink.attachD3d11Device(attachment, error);
  results.Set(3u, report(env, attached, error));
  error.clear();
  results.Set(4u, report(env, sink.finish(error), error));
  sink.abandon();
  return results;
}

// A CallbackSink's write whose JavaScript throws: the exception's message as the caller task sees it.
Napi::Value callbackSinkFailure(const Napi::CallbackInfo& info) {
  CallbackSink sink(info[0].As<Napi::Object>());
  std::string error;
  try {
    PaddedFrame frame(0);
    sink.writeVideo(frame.view, error);
  } catch (const std::exception& failure) {
    return Napi::String::New(info.Env(), failure.what());
  }
  return info.Env().Null();
}

// A tee of a native sink (failing when told) and a CallbackSink: the native log and each result.
Napi::Value driveTeeSink(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  std::vector<std::string> log;
  auto tee = std::make_unique<TeeSink>(std::make_unique<RecordingSink>(log, info[1].ToBoolean()),
                                       std::make_unique<CallbackSink>(info[0].As<Napi::Object>()));
  std::string error;
  Napi::Array results = Napi::Array::New(env);
  results.Set(0u, report(env, tee->writeAudio(nullptr, 480, error), error));
  PaddedFrame frame(3);
  results.Set(1u, report(env, tee->writeVideo(frame.view, error), error));
  D3d11Attachment attachment;
  error.clear();
  results.Set(2u, report(env, tee->attachD3d11Device(attachment, error), error));
  error.clear();
  results.Set(3u, report(env, tee->finish(error), error));
  tee->abandon();
  tee.reset();
  Napi::Array nativeLog = Napi::Array::New(env, log.size());
  for (std::size_t i = 0; i < log.size(); ++i) nativeLog.Set(static_cast<std::uint32_t>(i), log[i]);
  Napi::Object result = Napi::Object::New(env);
  result.Set("results", results);
  result.Set("native", nativeLog);
  return result;
}

// A JsObjectRef made here and released on another thread keeps its reference (flag set); one
// released here lets the object go. Answers the flags seen.
Napi::Value releaseObjectRef(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  auto here = addon::JsObjectRef::make(info[0]);
  auto elsewhere = addon::JsObjectRef::make(info[0]);
  auto empty = addon::JsObjectRef::make(Napi::Value());
  std::thread([&] { elsewhere->release(); }).join();
  Napi::Object result = Napi::Object::New(env);
  result.Set("elsewhereFlag", elsewhere->releasedElsewhere());
  result.Set("elsewhereStillHolds", !elsewhere->empty() && elsewhere->value().StrictEquals(info[0]));
  here->reset();
  result.Set("resetEmpty", here->empty() && here->value().IsEmpty());
  result.Set("emptyHoldsNothing", empty->empty());
  // A CallbackSink destroyed on another thread never touches the runtime.
  auto sink = std::make_unique<CallbackSink>(info[0].As<Napi::Object>());
  std::thread([&] { sink.reset(); }).join();
  result.Set("sinkGoneElsewhere", sink == nullptr);
  return result;
}

// An export context on the system's libraries, behind the handle VideoExport's "context" gives.
Napi::Value exportContext(const Napi::CallbackInfo& info) {
  std::string error;
  std::shared_ptr<GlContext> context = GlContext::create({}, error);
  if (!context) throw Napi::Error::New(info.Env(), error);
  return makeContextHandle(info.Env(), context);
}

// Whether a value is taken as an export context handle, and whether it is a VideoGl.
Napi::Value isContextHandle(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), contextOfHandle(info[0]) != nullptr);
}

Napi::Value isVideoGl(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), VideoGl::unwrap(info[0]) != nullptr);
}

// The colour texture of a VideoGl's drawing buffer, as the export reads it.
Napi::Value drawingTexture(const Napi::CallbackInfo& info) {
  VideoGl* gl = VideoGl::unwrap(info[0]);
  if (gl == nullptr) return info.Env().Null();
  Napi::Object result = Napi::Object::New(info.Env());
  result.Set("texture", gl->drawingBuffer().texture());
  result.Set("width", gl->drawingBuffer().width());
  result.Set("height", gl->drawingBuffer().height());
  return result;
}

// What a JavaScript background is given for a frame past the audio's end at a large index, on a side
// without a record or track; and what its drawing answers once its layer was let go.
Napi::Value backgroundArguments(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  FrameInputs inputs;
  inputs.frame.index = std::int64_t{1} << 40;
  inputs.frame.seconds = 36650387.592533;
  inputs.frame.beat = -2.5;
  inputs.frameMs = 1000.0 / 60;
  inputs.fps = 60;
  inputs.analysis.timeBytesLeft.fill(7);
  inputs.analysis.timeBytesRight.fill(9);
  SceneState side;
  side.outgoing = true;
  Napi::Object result = Napi::Object::New(env);
  result.Set("frame", JsBackground::frameObject(env, inputs));
  result.Set("scene", JsBackground::sceneObject(env, side));
  auto layer = addon::JsObjectRef::make(info[0]);
  layer->reset();
  try {
    JsBackground("mine", layer).draw(inputs, side);
    result.Set("afterReset", env.Null());
  } catch (const std::exception& failure) {
    result.Set("afterReset", failure.what());
  }
  return result;
}

GLenum waitFails(GLsync, GLbitfield, GLuint64) { return GL_WAIT_FAILED; }
GLenum neverSignalled(GLsync, GLbitfield, GLuint64) { return GL_TIMEOUT_EXPIRED; }
EGLBoolean makeCurrentFails(EGLDisplay, EGLSurface, EGLSurface, EGLContext) { return EGL_FALSE; }

// Draws a background whose GPU wait fails ("failed"), never ends ("never", bounded at 0.2 s), whose
// context can't be made current ("contextGone") or with the real functions (any other mode): the
// VideoGl's function is swapped for the call, as no real GPU here can be made to fail it.
Napi::Value backgroundGpuFailure(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  VideoGl* gl = VideoGl::unwrap(info[1]);
  if (gl == nullptr) throw Napi::TypeError::New(env, "backgroundGpuFailure(layer, gl, mode)");
  auto& functions = const_cast<GlFunctions&>(gl->gl());
  EglState& egl = gl->context().egl();
  const auto real = functions.glClientWaitSync;
  const auto realMakeCurrent = egl.eglMakeCurrent;
  const std::string mode = info[2].As<Napi::String>().Utf8Value();
  if (mode == "failed") functions.glClientWaitSync = waitFails;
  if (mode == "never") functions.glClientWaitSync = neverSignalled;
  if (mode == "contextGone") egl.eglMakeCurrent = makeCurrentFails;
  std::string message;
  try {
    JsBackground("mine", addon::JsObjectRef::make(info[0]), std::chrono::milliseconds(200))
        .draw(FrameInputs{}, SceneState{});
  } catch (const std::exception& failure) {
    message = failure.what();
  }
  functions.glClientWaitSync = real;
  egl.eglMakeCurrent = realMakeCurrent;
  return Napi::String::New(env, message);
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
  exports.Set("VideoGl", VideoGl::define(env));
  exports.Set("driveCallbackSink", Napi::Function::New(env, driveCallbackSink));
  exports.Set("callbackSinkFailure", Napi::Function::New(env, callbackSinkFailure));
  exports.Set("driveTeeSink", Napi::Function::New(env, driveTeeSink));
  exports.Set("releaseObjectRef", Napi::Function::New(env, releaseObjectRef));
  exports.Set("exportContext", Napi::Function::New(env, exportContext));
  exports.Set("isContextHandle", Napi::Function::New(env, isContextHandle));
  exports.Set("isVideoGl", Napi::Function::New(env, isVideoGl));
  exports.Set("drawingTexture", Napi::Function::New(env, drawingTexture));
  exports.Set("backgroundArguments", Napi::Function::New(env, backgroundArguments));
  exports.Set("backgroundGpuFailure", Napi::Function::New(env, backgroundGpuFailure));
  return exports;
}

}  // namespace

TSO_REGISTER_ADDON(init)
