/*
 * Allocates, attaches and clears an RGBA8 texture target in the constructor, lets bind direct
 * drawing to it, and deletes both GL objects at the end.
 */
#include "engine/video/gl/framebuffer.h"

namespace tessaro::audio_engine::video {

Framebuffer::Framebuffer(const GlFunctions* gl, std::uint32_t width, std::uint32_t height)
    : gl_(gl), width_(width), height_(height) {
  gl_->glGenTextures(1, &texture_);
  gl_->glGenFramebuffers(1, &framebuffer_);
  gl_->glBindTexture(GL_TEXTURE_2D, texture_);
  // The null pointer only reserves storage, whose contents are undefined until the clear below.
  gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), 0,
                    GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  // Has to come before the clear, which reaches the texture only through this attachment.
  gl_->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
  gl_->glClearColor(0, 0, 0, 0);
  gl_->glClear(GL_COLOR_BUFFER_BIT);
}

Framebuffer::~Framebuffer() {
  gl_->glDeleteFramebuffers(1, &framebuffer_);
  gl_->glDeleteTextures(1, &texture_);
}

void Framebuffer::bind() const {
  gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  // The viewport belongs to the context, not to the framebuffer, so without this line the previous
  // target's size would still apply.
  gl_->glViewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
}

}  // namespace tessaro::audio_engine::video
