#pragma once
// The RGB8 private target that VideoGl draws into and reads back, and that the shader scene layers
// draw through: a framebuffer object with one colour texture without alpha.
#include <cstdint>

#include "engine/video/gl/context/gl_functions.h"

namespace tessaro::audio_engine::video {

class DrawingBuffer {
 public:
  // Cleared to black; the caller's texture and framebuffer bindings are kept.
  DrawingBuffer(const GlFunctions* gl, std::uint32_t width, std::uint32_t height);
  DrawingBuffer(const DrawingBuffer&) = delete;
  DrawingBuffer& operator=(const DrawingBuffer&) = delete;
  // Deletes its GL objects unless abandoned.
  ~DrawingBuffer();

  // New storage of the new size, cleared; the contents are lost.
  void resize(std::uint32_t width, std::uint32_t height);
  // The whole buffer as RGBA bytes, top row first, alpha 255; destination holds width*height*4.
  void readPixels(std::uint8_t* destination) const;

  std::uint32_t width() const noexcept { return width_; }
  std::uint32_t height() const noexcept { return height_; }
  GLuint framebuffer() const noexcept { return framebuffer_; }
  GLuint texture() const noexcept { return texture_; }

  // Set when the context is no longer current on the destroying thread, or gone: the GL objects
  // then go with the context.
  bool abandoned = false;

 private:
  void defineStorage();

  const GlFunctions* gl_;
  std::uint32_t width_;
  std::uint32_t height_;
  GLuint framebuffer_ = 0;
  GLuint texture_ = 0;
};

}  // namespace tessaro::audio_engine::video
