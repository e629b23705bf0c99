#pragma once
// What a layer's draw receives for one scene view of one frame.
#include "engine/video/gl/drawing/framebuffer.h"
#include "engine/video/gl/context/gl_functions.h"
#include "engine/video/model/frame_inputs.h"
#include "engine/video/model/layer_frame.h"
#include "engine/video/model/scene_state.h"

namespace tessaro::audio_engine::video {

struct LayerContext {
  const GlFunctions* gl = nullptr;
  const FrameInputs* inputs = nullptr;
  const SceneState* scene = nullptr;  // the current view, or the outgoing view of a transition
  const Framebuffer* target = nullptr;  // already bound; its size is the canvas size
  const LayerFrame* frame = nullptr;    // the background layer's prepared frame; null for overlays
};

}  // namespace tessaro::audio_engine::video
