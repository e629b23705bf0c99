#pragma once
// An off-screen strip of whole canvas rows, drawn with 4x multisampling and copied into the frame:
// the spectrum and waveform layers confine their multisampled drawing and its resolve to the rows
// they occupy. Its storage grows in steps of 64 rows and never shrinks.
#include <memory>
#include <string>

#include "engine/video/gl/drawing/framebuffer.h"
#include "engine/video/gl/drawing/instanced_quad.h"
#include "engine/video/gl/drawing/msaa_target.h"
#include "engine/video/gl/drawing/texture_target.h"
#include "engine/video/layers/layer_setup.h"

namespace tessaro::audio_engine::video {

class BandTarget {
 public:
  BandTarget() = default;
  BandTarget(const BandTarget&) = delete;
  BandTarget& operator=(const BandTarget&) = delete;
  // Deletes the program and the framebuffer, releases the targets and the quad.
  ~BandTarget();

  // False with "band copy: " + the compile or link text.
  bool setUp(const LayerSetup& setup, std::string& error);
  // Binds a strip holding canvas rows [first, end), those rows cleared. The strip's rows past them
  // are left as they were: nothing reads them.
  void begin(int first, int end);
  // The strip's size and origin for a program that places canvas points with clipOf(p - u_origin).
  void setOrigin(GLuint program) const;
  // Resolves the rows of the multisampled strip that begin asked for into its texture.
  void resolve();
  // Blends the strip's rows [first, end) into the framebuffer at their canvas rows; the scissor
  // test stays on.
  void copyTo(const Framebuffer& target, int first, int end);

  int top() const noexcept { return top_; }
  int rows() const noexcept { return rows_; }
  // The rows that begin asked for: the top ones of the strip's storage, which holds canvas row
  // top() at its top.
  int usedRows() const noexcept { return used_; }
  bool multisampleToTexture() const noexcept { return multisampleToTexture_; }
  GLuint texture() const noexcept { return texture_.texture; }

 private:
  const GlFunctions* gl_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int top_ = 0;
  int rows_ = 0;
  int used_ = 0;
  bool multisampleToTexture_ = false;
  GLuint framebuffer_ = 0;
  GLuint program_ = 0;
  std::unique_ptr<InstancedQuad> quad_;
  MsaaTarget msaa_;
  TextureTarget texture_;
};

}  // namespace tessaro::audio_engine::video
