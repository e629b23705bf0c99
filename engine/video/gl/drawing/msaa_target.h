#pragma once
// A multisampled render target: a framebuffer with one multisampled colour renderbuffer.
#include "engine/video/gl/context/gl_functions.h"

namespace tessaro::audio_engine::video {

struct MsaaTarget {
  // 4-sample GL_RGBA8 storage of the size, made on first use; leaves the framebuffer bound.
  void resize(const GlFunctions* table, int width, int height) {
    gl = table;
    if (renderbuffer == 0) gl->glGenRenderbuffers(1, &renderbuffer);
    if (framebuffer == 0) gl->glGenFramebuffers(1, &framebuffer);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    gl->glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, width, height);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, 0);
  }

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
