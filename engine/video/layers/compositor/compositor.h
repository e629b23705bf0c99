#pragma once
// Turns the current scene's picture and, during a transition, the outgoing scene's picture into the
// output frame, with the scene's transition and effects.
#include <string>

#include "engine/video/gl/drawing/framebuffer.h"
#include "engine/video/layers/layer_setup.h"
#include "engine/video/model/frame_inputs.h"
#include "engine/video/model/frame_scene.h"

namespace tessaro::audio_engine::video {

class Compositor {
 public:
  Compositor() = default;
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;
  virtual ~Compositor() = default;

  virtual bool setUp(const LayerSetup& setup, std::string& error) = 0;
  // outgoing is null outside transitions; scene carries the transition and the effects. current
  // may be the output itself (composed in place), except for the "blend" transition, which reads
  // both pictures while it writes the output.
  virtual void compose(const FrameInputs& inputs, const Framebuffer& current, const Framebuffer* outgoing,
                       const FrameScene& scene, Framebuffer& output) = 0;
};

}  // namespace tessaro::audio_engine::video
