/*
 * Makes a fixed-size RGBA target whose storage, filtering and first clear come from
 * attachColorTexture.
 */
#include "engine/video/gl/drawing/framebuffer.h"

#include "engine/video/gl/drawing/color_attachment.h"

namespace tessaro::audio_engine::video {

Framebuffer::Framebuffer(const GlFunctions* gl, std::uint32_t width, std::uint32_t height)
    : gl_(gl), width_(width), height_(height) {
  gl_->glGenTextures(1, &texture_);
  gl_->glGenFramebuffers(1, &framebuffer_);
  attachColorTexture(*gl_, framebuffer_, texture_, GL_RGBA8, GL_RGBA, width_, height_);
}

// Deletes through whichever context is current, so the one that made the names must be current
// here and the function table still alive.
Framebuffer::~Framebuffer() {
  gl_->glDeleteFramebuffers(1, &framebuffer_);
  gl_->glDeleteTextures(1, &texture_);
}

void Framebuffer::bind() const {
  gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  gl_->glViewport(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_));
}

}  // namespace tessaro::audio_engine::video
