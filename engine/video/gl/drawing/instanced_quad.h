#pragma once
// A quad drawn once per instance, with per-instance attributes streamed from a float list. Layers
// build it with their attribute lists; a quad without a function table was never set up.
#include <initializer_list>
#include <vector>

#include "engine/video/gl/context/gl_functions.h"

namespace tessaro::audio_engine::video {

struct InstancedQuad {
  InstancedQuad() = default;
  // The unit square's corners at attribute 0, and per-instance float vectors of the given counts at
  // attributes 1, 2, ... taken consecutively from the instance buffer.
  InstancedQuad(const GlFunctions* table, std::initializer_list<int> attributeFloats);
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
