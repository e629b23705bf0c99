#pragma once
// A render target that can be sampled afterwards: a framebuffer with one colour texture.
#include "engine/video/gl/gl_functions.h"

namespace tessaro::audio_engine::video {

struct TextureTarget {
  // Deletes the framebuffer, then the texture; nothing when never set up.
  void release() {
    if (gl == nullptr) return;
    gl->glDeleteFramebuffers(1, &framebuffer);
    gl->glDeleteTextures(1, &texture);
  }

  const GlFunctions* gl = nullptr;
  GLuint framebuffer = 0;
  GLuint texture = 0;
};

}  // namespace tessaro::audio_engine::video
