/*
 * Passes each block and frame of an export to methods of a JavaScript object, called directly on
 * the thread that owns it. Each write first checks the thread, then opens a handle scope, looks up
 * the method and calls it. The method's return value is ignored.
 */
#include "engine/video/js/callback_sink.h"

#include <cstring>

namespace tessaro::audio_engine::video {

CallbackSink::CallbackSink(const Napi::Object& target) : target_(target.Env(), target) {}

Napi::Function CallbackSink::method(const char* name) const {
  const Napi::Value value = target_.value().As<Napi::Object>().Get(name);
  // An empty function stands for a missing or non-callable property, which the writers treat as
  // success, so an application may supply only the methods it wants.
  return value.IsFunction() ? value.As<Napi::Function>() : Napi::Function();
}

bool CallbackSink::onItsThread(std::string& error) const {
  if (target_.onOwnThread()) return true;
  error = "the JavaScript sink belongs to the JavaScript thread that made the export";
  return false;
}

// A JavaScript exception leaves as a Napi::Error carrying its message; the caller task keeps it.
bool CallbackSink::writeAudio(const float*, std::size_t frames, std::string& error) {
  // Comes before any use of the JavaScript environment, which may be touched only from its own
  // thread.
  if (!onItsThread(error)) return false;
  Napi::Env env(target_.env());
  Napi::HandleScope scope(env);
  const Napi::Function onAudio = method("onAudio");
  if (onAudio.IsEmpty()) return true;
  onAudio.Call(target_.value(), {Napi::Number::New(env, static_cast<double>(frames))});
  return true;
}

bool CallbackSink::writeVideo(const VideoFrameView& frame, std::string& error) {
  if (!onItsThread(error)) return false;
  Napi::Env env(target_.env());
  // Frees this frame's handles on return, so a long export does not pile them up.
  Napi::HandleScope scope(env);
  const Napi::Function onFrame = method("onFrame");
  if (onFrame.IsEmpty()) return true;
  const std::size_t rowBytes = static_cast<std::size_t>(frame.width) * 4;
  const std::size_t rows = static_cast<std::size_t>(frame.height);
  Napi::Uint8Array pixels = Napi::Uint8Array::New(env, rowBytes * rows);
  // Removes row padding: with a width of 64 and a stride of 320, row 2 is read at 640 and written
  // at 512. Without pixels the loop is skipped, and the array is sent with its initial zeros.
  for (std::size_t row = 0; row < rows && frame.rgba != nullptr; ++row) {
    std::memcpy(pixels.Data() + row * rowBytes,
                frame.rgba + static_cast<std::ptrdiff_t>(row) * frame.rgbaStride, rowBytes);
  }
  Napi::Object info = Napi::Object::New(env);
  // JavaScript numbers are doubles, exact for whole numbers up to 2^53.
  info.Set("index", Napi::Number::New(env, static_cast<double>(frame.index)));
  info.Set("timestampUs", Napi::Number::New(env, static_cast<double>(frame.timestampUs)));
  info.Set("durationUs", Napi::Number::New(env, static_cast<double>(frame.durationUs)));
  info.Set("beat", Napi::Number::New(env, frame.beat));
  info.Set("width", Napi::Number::New(env, frame.width));
  info.Set("height", Napi::Number::New(env, frame.height));
  onFrame.Call(target_.value(), {pixels, info});
  return true;
}

// Nothing is buffered here, as each write has already handed over its data.
bool CallbackSink::finish(std::string&) { return true; }

void CallbackSink::abandon() {}

}  // namespace tessaro::audio_engine::video
