#pragma once
// A multisampled render target: a framebuffer with one multisampled colour renderbuffer.
#include "engine/video/gl/gl_functions.h"

namespace tessaro::audio_engine::video {

struct MsaaTarget {
  // Deletes the framebuffer, then the renderbuffer; nothing when never set up.
  void release() {
    if (gl == nullptr) return;
    gl->glDeleteFramebuffers(1, &framebuffer);
    gl->glDeleteRenderbuffers(1, &renderbuffer);
  }

  const GlFunctions* gl = nullptr;
  GLuint framebuffer = 0;
  GLuint renderbuffer = 0;
};

}  // namespace tessaro::audio_engine::video
