/*
 * Turns one call of a JavaScript layer's draw method into a texture the export can take. Each draw
 * builds fresh frame and scene objects, calls the layer with them, unwraps the VideoGl it answers
 * with and waits on a fence until the GPU is done. Nothing is kept between calls, and the failures
 * detected here are thrown as runtime errors that begin with the background's name.
 */
#include "engine/video/js/js_background.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "engine/video/js/video_gl.h"

namespace tessaro::audio_engine::video {
namespace {

using Clock = std::chrono::steady_clock;

// Copies into a new JavaScript array, so a script that keeps or alters it leaves the frame's
// inputs untouched.
Napi::Uint8Array bytesOf(Napi::Env env, const std::array<std::uint8_t, 1024>& bytes) {
  Napi::Uint8Array array = Napi::Uint8Array::New(env, bytes.size());
  std::memcpy(array.Data(), bytes.data(), bytes.size());
  return array;
}

}  // namespace

JsBackground::JsBackground(std::string name, std::shared_ptr<addon::JsObjectRef> layer,
                           std::chrono::milliseconds gpuWaitLimit)
    : name_(std::move(name)), layer_(std::move(layer)), gpuWaitLimit_(gpuWaitLimit) {}

Napi::Object JsBackground::frameObject(Napi::Env env, const FrameInputs& inputs) {
  Napi::Object frame = Napi::Object::New(env);
  frame.Set("index", Napi::Number::New(env, static_cast<double>(inputs.frame.index)));
  frame.Set("seconds", Napi::Number::New(env, inputs.frame.seconds));
  frame.Set("beat", Napi::Number::New(env, inputs.frame.beat));
  frame.Set("frameMs", Napi::Number::New(env, inputs.frameMs));
  frame.Set("fps", Napi::Number::New(env, inputs.fps));
  frame.Set("hasAudio", Napi::Boolean::New(env, inputs.audio.hasAudio));
  frame.Set("timeBytesLeft", bytesOf(env, inputs.analysis.timeBytesLeft));
  frame.Set("timeBytesRight", bytesOf(env, inputs.analysis.timeBytesRight));
  return frame;
}

Napi::Object JsBackground::sceneObject(Napi::Env env, const SceneState& side) {
  Napi::Object scene = Napi::Object::New(env);
  // Without settings or a track their properties are left out, so the script reads them as
  // undefined.
  if (side.settings != nullptr) {
    scene.Set("settingsKey", side.settings->key);
    scene.Set("background", side.settings->background);
    scene.Set("animationStyle", Napi::Number::New(env, side.settings->animationStyle));
    scene.Set("animationCycleLength", Napi::Number::New(env, side.settings->animationCycleLength));
  }
  if (side.track != nullptr) scene.Set("trackKey", side.track->mixRecordKey);
  scene.Set("outgoing", Napi::Boolean::New(env, side.outgoing));
  scene.Set("first", Napi::Boolean::New(env, side.first));
  return scene;
}

std::optional<ExternalImage> JsBackground::draw(const FrameInputs& inputs, const SceneState& side) const {
  const std::string background = "the '" + name_ + "' background's ";
  if (layer_->empty()) throw std::runtime_error(background + "JS layer is gone (its export finished)");
  Napi::Env env(layer_->env());
  // Frees this frame's handles on return; otherwise they would pile up until an outer scope
  // closes.
  Napi::HandleScope scope(env);
  const Napi::Object layer = layer_->value().As<Napi::Object>();
  const Napi::Value drawMethod = layer.Get("draw");
  if (!drawMethod.IsFunction()) throw std::runtime_error(background + "JS layer has no draw method");
  const Napi::Value result =
      drawMethod.As<Napi::Function>().Call(layer, {frameObject(env, inputs), sceneObject(env, side)});
  // Undefined, null or any other primitive means no picture; functions count as objects and go on
  // to the unwrap.
  if (!result.IsObject() && !result.IsFunction()) return std::nullopt;
  VideoGl* gl = VideoGl::unwrap(result);
  if (gl == nullptr) throw std::runtime_error(background + "draw gave something other than a VideoGl");
  // The script may have left another context current, and the fence must follow the commands of
  // the one it drew with.
  if (!gl->context().makeCurrent()) {
    throw std::runtime_error(background + "GL context is gone (eglMakeCurrent failed)");
  }

  const GlFunctions& functions = gl->gl();
  const GLsync fence = functions.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  // The polls below pass no flush flag, so without this the fence might never reach the GPU and
  // the loop would run to its limit.
  functions.glFlush();
  const auto started = Clock::now();
  std::string failure;
  // Polled with a zero time-out, so that the bound holds whatever the driver does with long waits.
  while (true) {
    const GLenum waited = functions.glClientWaitSync(fence, 0, 0);
    if (waited == GL_WAIT_FAILED) {
      failure = background + "drawing did not complete on the GPU (glClientWaitSync failed)";
      break;
    }
    if (waited != GL_TIMEOUT_EXPIRED) break;
    // Tested after a poll, so even a limit of zero polls once.
    if (Clock::now() - started >= gpuWaitLimit_) {
      char limit[32];
      // 10000 ms reads "10 s", 1500 ms "1.5 s".
      std::snprintf(limit, sizeof limit, "%g s", static_cast<double>(gpuWaitLimit_.count()) / 1000);
      failure = background + "drawing did not complete on the GPU within " + limit;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Failures are stored, not thrown inside the loop, so that the fence is deleted and the context
  // released first on either outcome.
  functions.glDeleteSync(fence);
  gl->context().releaseCurrent();
  if (!failure.empty()) throw std::runtime_error(failure);
  const DrawingBuffer& buffer = gl->drawingBuffer();
  return ExternalImage{buffer.texture(), static_cast<std::int32_t>(buffer.width()),
                       static_cast<std::int32_t>(buffer.height())};
}

}  // namespace tessaro::audio_engine::video
