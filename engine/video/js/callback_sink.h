#pragma once
// A frame sink that hands an export's output to the application's JavaScript sink object: onAudio
// with each block's frame count, onFrame with each frame's packed RGBA pixels and its times. It is
// called only on the JavaScript thread that made it (the export routes it there); it may be
// destroyed anywhere.
#include <memory>
#include <string>

#include <napi.h>

#include "addon-common/js_object_ref.h"
#include "engine/video/export/sinks/frame_sink.h"

namespace tessaro::audio_engine::video {

class CallbackSink : public FrameSink {
 public:
  explicit CallbackSink(const Napi::Object& target);

  bool writeAudio(const float* samples, std::size_t frames, std::string& error) override;
  bool writeVideo(const VideoFrameView& frame, std::string& error) override;
  bool finish(std::string& error) override;
  void abandon() override;

 private:
  Napi::Function method(const char* name) const;
  // An export attached on another JavaScript thread must not reach this thread's objects.
  bool onItsThread(std::string& error) const;

  addon::JsObjectRef target_;
};

}  // namespace tessaro::audio_engine::video
