#pragma once
// A background that JavaScript draws for an export, looked up by the background name of a settings
// record.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/video/gl/context/gl_functions.h"
#include "engine/video/model/frame_inputs.h"
#include "engine/video/model/scene_state.h"

namespace tessaro::audio_engine::video {

// A picture drawn in a context that shares objects with the export's.
struct ExternalImage {
  GLuint texture = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct ExternalLayer {
  std::string name;
  std::function<bool(const SceneState&)> drawsSide;
  std::function<std::optional<ExternalImage>(const FrameInputs&, const SceneState&, int)> render;
};

}  // namespace tessaro::audio_engine::video
