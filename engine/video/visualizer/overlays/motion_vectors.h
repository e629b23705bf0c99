/*
 * Splits the work into a CPU step that fills a draw data record and a GL step that consumes it,
 * with the generated vertices kept in members between the two.
 */
#pragma once
// The warp motion shown as a grid of short segments, each pointing where the warp mesh moves that
// point's texture lookup.
#include <GLES3/gl3.h>

#include <vector>

#include "engine/video/presets/equations/object.h"
#include "engine/video/visualizer/preset/equation_runner.h"
#include "engine/video/visualizer/renderer/motion_vector_draw_data.h"
#include "engine/video/visualizer/renderer/renderer_options.h"

namespace tessaro::audio_engine::video::bc {

class RendererHost;

class MotionVectors {
 public:
  MotionVectors(RendererHost& host, const RendererSizes& sizes);
  // Returns false when the vectors are off or no grid point falls inside the picture; vertices()
  // may then still hold older data.
  bool generate(EquationRunner& runner, const Object& values, const std::vector<float>& warpUVs);
  void prepareDraw(EquationRunner& runner, const Object& values, const std::vector<float>& warpUVs,
                   MotionVectorDrawData& out);
  // Reads geometry and colour from data alone, not from the members generate() fills.
  void draw(const MotionVectorDrawData& data);

  const std::vector<float>& vertices() const { return vertices_; }
  double vertexCount() const { return vertexCount_; }

 private:
  RendererHost& host_;
  std::vector<float> vertices_;
  double texsizeX_, texsizeY_, meshWidth_, meshHeight_;
  // Counts vertices, not floats or segments: each segment adds two.
  double vertexCount_ = 0;
  double r_ = 0, g_ = 0, b_ = 0, a_ = 0;
  GLuint program_ = 0, buffer_ = 0;
  GLint aPos_ = -1, uColor_ = -1;
};

}  // namespace tessaro::audio_engine::video::bc
