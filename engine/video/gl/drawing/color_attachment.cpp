/*
 * Turns an existing texture name and framebuffer name into a cleared render target that can also
 * be sampled.
 */
#include "engine/video/gl/drawing/color_attachment.h"

namespace tessaro::audio_engine::video {

void attachColorTexture(const GlFunctions& gl, GLuint framebuffer, GLuint texture, GLenum internalFormat,
                        GLenum format, std::uint32_t width, std::uint32_t height) {
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), static_cast<GLsizei>(width),
                  static_cast<GLsizei>(height), 0, format, GL_UNSIGNED_BYTE, nullptr);
  // Only level 0 exists, and GL's default minification filter expects mipmaps, so without this
  // line the texture would be incomplete for sampling.
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  // Also changes the context's clear colour, which stays at zero for the caller.
  gl.glClearColor(0, 0, 0, 0);
  gl.glClear(GL_COLOR_BUFFER_BIT);
}

}  // namespace tessaro::audio_engine::video
