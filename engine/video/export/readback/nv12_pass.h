#pragma once
// Converts a composited RGBA frame to NV12 on the GPU (BT.709, limited range, chroma averaged over
// each 2x2 block), so that only 1.5 bytes a pixel leave the GPU. The packed form draws both planes
// one above the other into an RGBA8 target of its own whose rows, read back, are exactly an NV12
// picture top row first; the planes form draws them into two framebuffers the caller gives.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/video/gl/drawing/framebuffer.h"
#include "engine/video/gl/context/gl_functions.h"

namespace tessaro::audio_engine::video {

class Nv12Pass {
 public:
  // Run on the thread that has the context current; null with error set when the size is refused
  // or a shader does not build.
  static std::unique_ptr<Nv12Pass> packed(const GlFunctions* gl, std::int32_t width, std::int32_t height,
                                          std::string& error);
  static std::unique_ptr<Nv12Pass> planes(const GlFunctions* gl, std::int32_t width, std::int32_t height,
                                          std::string& error);

  Nv12Pass(const Nv12Pass&) = delete;
  Nv12Pass& operator=(const Nv12Pass&) = delete;
  ~Nv12Pass();

  // Packed form: converts the source's colour texture into target(). Every GL state it touches is
  // left as it found it.
  void run(const Framebuffer& source);
  // Planes form: luma (width x height) into the first framebuffer, chroma (width/2 x height/2) into
  // the second.
  void runPlanes(const Framebuffer& source, GLuint lumaFramebuffer, GLuint chromaFramebuffer);

  // width/4 x height*3/2 texels; null for the planes form.
  const Framebuffer* target() const noexcept { return target_.get(); }

 private:
  Nv12Pass(const GlFunctions* gl, std::int32_t width, std::int32_t height);
  void draw(GLuint sourceTexture, GLuint framebuffer, GLsizei viewportWidth, GLsizei viewportHeight, GLuint program,
            GLint sourceLocation, GLint heightLocation);

  const GlFunctions* gl_;
  std::int32_t width_;
  std::int32_t height_;
  std::unique_ptr<Framebuffer> target_;
  GLuint program_ = 0;
  GLuint chromaProgram_ = 0;
  GLuint vertexArray_ = 0;
  GLint sourceLocation_ = -1;
  GLint heightLocation_ = -1;
  GLint chromaSourceLocation_ = -1;
  GLint chromaHeightLocation_ = -1;
};

}  // namespace tessaro::audio_engine::video
