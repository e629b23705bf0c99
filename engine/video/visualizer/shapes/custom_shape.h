#pragma once
// One custom shape slot of a preset: regular polygons drawn as fans from a centre colour to a rim
// colour, optionally textured from the previous frame, additive, and outlined, repeated up to 1024
// times a frame with per-instance equations.
#include <GLES3/gl3.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/video/presets/equations/object.h"
#include "engine/video/visualizer/preset/equation_runner.h"
#include "engine/video/presets/preset.h"
#include "engine/video/visualizer/renderer/renderer_options.h"
#include "engine/video/visualizer/renderer/shape_draw_list.h"

namespace tessaro::audio_engine::video::bc {

class RendererHost;

// min(max(v, lo), hi) with JavaScript's Math rules: NaN stays NaN, max prefers +0, min -0.
double clampJs(double value, double lo, double hi);

class CustomShape {
 public:
  CustomShape(int slot, RendererHost& host, const RendererSizes& sizes);
  CustomShape(const CustomShape&) = delete;
  CustomShape& operator=(const CustomShape&) = delete;

  // alphaScale is 1, or the blend factor of the preset while two presets blend. Throws what the
  // shape's equations throw.
  void generateShape(double alphaScale, const Object& globals, EquationRunner& runner, const PresetShape& shape,
                     ShapeDrawList& out);
  // Into the bound framebuffer, blending on; texture is the previous frame.
  void draw(const ShapeDrawList& list, GLuint texture);

  // Draw calls of the last draw, fans and borders.
  int drawCalls() const { return drawCalls_; }

 private:
  struct Instance;
  void append(const Instance& instance, int sides);

  int slot_;
  RendererHost& host_;
  double texsizeX_, texsizeY_, aspectx_, aspecty_;
  std::int32_t instanceCount_ = 0;
  double vertexTotal_ = 0, indexTotal_ = 0, borderTotal_ = 0;
  std::vector<ShapeBatch> batches_;
  std::vector<float> positions_, colors_, uvs_;
  std::vector<std::uint32_t> indices_;
  std::vector<float> borderPositions_;
  Object kept_;
  bool hasKept_ = false;
  GLuint positionBuffer_ = 0, colorBuffer_ = 0, uvBuffer_ = 0, borderBuffer_ = 0, indexBuffer_ = 0;
  GLuint fanArray_ = 0, borderArray_ = 0, sampler_ = 0;
  GLuint fanProgram_ = 0, borderProgram_ = 0;
  GLint uTexture_ = -1, uTextured_ = -1, uBorderColor_ = -1, thickOffset_ = -1;
  GLint samplerWrap_ = GL_REPEAT;
  int drawCalls_ = 0;
};

}  // namespace tessaro::audio_engine::video::bc
