/*
 * Keeps one framebuffer and texture pair for the object's whole life and replaces only the
 * storage: the constructor and resize both end in defineStorage. Reading back copies the pixels
 * out first and then flips the rows on the CPU, because GL delivers the bottom row first.
 */
#include "engine/video/gl/drawing/drawing_buffer.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine/video/gl/drawing/color_attachment.h"

namespace tessaro::audio_engine::video {

DrawingBuffer::DrawingBuffer(const GlFunctions* gl, std::uint32_t width, std::uint32_t height)
    : gl_(gl), width_(width), height_(height) {
  gl_->glGenFramebuffers(1, &framebuffer_);
  gl_->glGenTextures(1, &texture_);
  defineStorage();
}

DrawingBuffer::~DrawingBuffer() {
  if (abandoned) return;
  gl_->glDeleteFramebuffers(1, &framebuffer_);
  gl_->glDeleteTextures(1, &texture_);
}

void DrawingBuffer::resize(std::uint32_t width, std::uint32_t height) {
  width_ = width;
  height_ = height;
  defineStorage();
}

void DrawingBuffer::defineStorage() {
  // attachColorTexture rebinds both targets, so the bindings are taken down before it and put back
  // after it.
  GLint savedTexture = 0;
  GLint savedFramebuffer = 0;
  gl_->glGetIntegerv(GL_TEXTURE_BINDING_2D, &savedTexture);
  gl_->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFramebuffer);
  attachColorTexture(*gl_, framebuffer_, texture_, GL_RGB8, GL_RGB, width_, height_);
  gl_->glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(savedTexture));
  gl_->glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(savedFramebuffer));
}

void DrawingBuffer::readPixels(std::uint8_t* destination) const {
  GLint savedRead = 0;
  GLint savedAlignment = 0;
  gl_->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedRead);
  gl_->glGetIntegerv(GL_PACK_ALIGNMENT, &savedAlignment);
  gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  // RGBA rows are multiples of 4 bytes, so this adds no padding; an alignment of 8 would stretch a
  // 3-pixel row from 12 to 16 bytes.
  gl_->glPixelStorei(GL_PACK_ALIGNMENT, 4);
  gl_->glReadPixels(0, 0, static_cast<GLsizei>(width_), static_cast<GLsizei>(height_), GL_RGBA, GL_UNSIGNED_BYTE,
                    destination);
  gl_->glPixelStorei(GL_PACK_ALIGNMENT, savedAlignment);
  gl_->glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedRead));

  const std::size_t rowBytes = std::size_t{width_} * 4;
  std::vector<std::uint8_t> row(rowBytes);
  // With height 5 this swaps rows 0 and 4, then 1 and 3; the middle row stays.
  for (std::uint32_t i = 0; i < height_ / 2; ++i) {
    std::uint8_t* top = destination + std::size_t{i} * rowBytes;
    std::uint8_t* bottom = destination + std::size_t{height_ - 1 - i} * rowBytes;
    std::copy_n(top, rowBytes, row.data());
    std::copy_n(bottom, rowBytes, top);
    std::copy_n(row.data(), rowBytes, bottom);
  }
}

}  // namespace tessaro::audio_engine::video
