#pragma once
// A background of an export that the application draws in JavaScript: its layer object's draw
// method gets each frame and scene and answers with the VideoGl it drew into (or nothing for no
// picture). The drawing runs on the JavaScript thread as a caller task, and the export only takes
// the picture once the GPU has finished it.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <napi.h>

#include "addon-common/js_object_ref.h"
#include "engine/video/export/driver/external_layer.h"

namespace tessaro::audio_engine::video {

class JsBackground {
 public:
  static constexpr std::chrono::milliseconds kGpuWaitLimit{10000};

  // gpuWaitLimit: how long the export waits for the GPU to finish a drawn picture.
  JsBackground(std::string name, std::shared_ptr<addon::JsObjectRef> layer,
               std::chrono::milliseconds gpuWaitLimit = kGpuWaitLimit);

  // Throws with the export's text on every failure; JavaScript exceptions leave as Napi::Error.
  std::optional<ExternalImage> draw(const FrameInputs& inputs, const SceneState& side) const;

  static Napi::Object frameObject(Napi::Env env, const FrameInputs& inputs);
  static Napi::Object sceneObject(Napi::Env env, const SceneState& side);

 private:
  std::string name_;
  std::shared_ptr<addon::JsObjectRef> layer_;
  std::chrono::milliseconds gpuWaitLimit_;
};

}  // namespace tessaro::audio_engine::video
