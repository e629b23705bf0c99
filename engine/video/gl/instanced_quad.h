#pragma once
// A quad drawn once per instance, with per-instance attributes streamed from a float list. Layers
// build it (see the layer drawing utilities); a quad without a function table was never set up.
#include <vector>

#include "engine/video/gl/gl_functions.h"

namespace tessaro::audio_engine::video {

struct InstancedQuad {
  InstancedQuad() = default;
  InstancedQuad(const InstancedQuad&) = delete;
  InstancedQuad& operator=(const InstancedQuad&) = delete;
  ~InstancedQuad();

  // Uploads all the floats and draws every whole instance among them (none: no GL call). Program,
  // uniforms, blending and target are the caller's.
  void draw(const std::vector<float>& instances) const;

  const GlFunctions* gl = nullptr;
  GLuint vertexArray = 0;
  GLuint quadBuffer = 0;
  GLuint instanceBuffer = 0;
  GLsizei floatsPerInstance = 1;
};

}  // namespace tessaro::audio_engine::video
