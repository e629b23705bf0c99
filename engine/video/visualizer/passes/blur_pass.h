#pragma once
// One of the three blur levels that preset shaders read as sampler_blur1 to sampler_blur3: a
// horizontal pass into a smaller texture, then a vertical one into the level's blur texture, with
// the colours remapped so that the preset's blur range fills the stored range.
#include <GLES3/gl3.h>

#include <array>
#include <vector>

#include "engine/video/visualizer/shaders/uniform_locations.h"

namespace tessaro::audio_engine::video::bc {

class RendererHost;

class BlurPass {
 public:
  struct Size {
    double width = 0;
    double height = 0;
  };

  BlurPass(int level, RendererHost& host, double texsizeX, double texsizeY);
  BlurPass(const BlurPass&) = delete;
  BlurPass& operator=(const BlurPass&) = delete;

  // Blending stays on as the caller left it; the caller rebinds its framebuffer afterwards.
  void draw(GLuint source, double edgeDarken, const std::array<double, 3>& blurMins,
            const std::array<double, 3>& blurMaxs);

  // At least 16 x 16, the width a multiple of 16 and the height of 4.
  Size levelSize(double scale) const;
  // {scale, bias} of this level's range mapping.
  std::array<double, 2> rangeMapping(const std::array<double, 3>& mins, const std::array<double, 3>& maxs) const;

  GLuint blurTexture() const { return textureV_; }
  GLuint blurFramebuffer() const { return framebufferV_; }
  Size sourceSize() const { return sourceSize_; }
  Size horizontalSize() const { return sizeH_; }
  Size verticalSize() const { return sizeV_; }

 private:
  void allocateTarget(GLuint framebuffer, GLuint texture, Size size);
  void bindQuad(GLuint buffer, GLint location);

  int level_;
  RendererHost& host_;
  double texsizeX_;
  double texsizeY_;
  GLuint framebufferH_ = 0, framebufferV_ = 0, textureH_ = 0, textureV_ = 0;
  Size sourceSize_, sizeH_, sizeV_;
  GLuint quadH_ = 0, quadV_ = 0;
  GLuint programH_ = 0, programV_ = 0;
  GLint aPosH_ = -1, aPosV_ = -1;
  UniformLocations locationsH_, locationsV_;
  std::vector<float> ws_, ds_, wds_;
};

}  // namespace tessaro::audio_engine::video::bc
