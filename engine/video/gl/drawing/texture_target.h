#pragma once
// A render target that can be sampled afterwards: a framebuffer with one colour texture.
#include "engine/video/gl/context/gl_functions.h"

namespace tessaro::audio_engine::video {

struct TextureTarget {
  // Storage of the internal format (GL_R8 or an RGBA format) and size, made on first use, nearest
  // filtering, cleared; leaves the framebuffer bound.
  void resize(const GlFunctions* table, int width, int height, GLenum internalFormat) {
    gl = table;
    if (texture == 0) gl->glGenTextures(1, &texture);
    if (framebuffer == 0) gl->glGenFramebuffers(1, &framebuffer);
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0,
                     internalFormat == GL_R8 ? GL_RED : GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl->glClearColor(0, 0, 0, 0);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
  }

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
