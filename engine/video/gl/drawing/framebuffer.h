#pragma once
// The RGBA8 frame target of a video export: a framebuffer object with one colour texture.
#include <cstdint>

#include "engine/video/gl/context/gl_functions.h"

namespace tessaro::audio_engine::video {

class Framebuffer {
 public:
  // Leaves its framebuffer bound to GL_FRAMEBUFFER and its texture to GL_TEXTURE_2D, cleared to
  // transparent black.
  Framebuffer(const GlFunctions* gl, std::uint32_t width, std::uint32_t height);
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;
  ~Framebuffer();

  // Binds the framebuffer and sets the viewport to the whole of it.
  void bind() const;

  std::uint32_t width() const noexcept { return width_; }
  std::uint32_t height() const noexcept { return height_; }
  GLuint framebuffer() const noexcept { return framebuffer_; }
  GLuint texture() const noexcept { return texture_; }

 private:
  const GlFunctions* gl_;
  std::uint32_t width_;
  std::uint32_t height_;
  GLuint framebuffer_ = 0;
  GLuint texture_ = 0;
};

}  // namespace tessaro::audio_engine::video
