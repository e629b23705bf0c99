#pragma once
// A layer of a video export's pictures. Constructed without GL calls, set up once on the drawing
// thread with the export's context current, asked per frame, and destroyed there; its GL objects
// die with it. drawsBackground and prepareFrame of the scene layers also run on the planning
// thread, ahead of drawing; prepareFrame makes no GL call.
#include <memory>
#include <string>

#include "engine/video/layers/layer_context.h"
#include "engine/video/layers/layer_setup.h"
#include "engine/video/model/frame_inputs.h"
#include "engine/video/model/layer_frame.h"
#include "engine/video/model/scene_state.h"

namespace tessaro::audio_engine::video {

class Layer {
 public:
  Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;
  virtual ~Layer() = default;

  // Builds the layer's programs, buffers and textures; false with the layer's own text in error.
  virtual bool setUp(const LayerSetup& setup, std::string& error) = 0;
  // Whether the layer draws in this scene view.
  virtual bool drawsBackground(const SceneState& scene) const = 0;
  // The frame's data computed ahead of drawing; may be empty.
  virtual std::unique_ptr<LayerFrame> prepareFrame(const SceneState& scene, const FrameInputs& inputs) = 0;
  // Draws the frame; a missing resource draws a fallback or nothing.
  virtual void draw(const LayerContext& context) = 0;
  // Lives as long as the layer.
  virtual const char* name() const = 0;
};

}  // namespace tessaro::audio_engine::video
