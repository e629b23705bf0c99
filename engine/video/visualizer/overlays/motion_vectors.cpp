/*
 * Samples the warp mesh on a regular grid and emits one line segment per grid point. prepareDraw()
 * runs generate() on the CPU and hands vertices, count and colour to a draw data record; draw()
 * later needs only that record and GL. The vertex buffer is reused between frames, so only the
 * part covered by the count is current.
 */
#include "engine/video/visualizer/overlays/motion_vectors.h"

#include <cmath>

#include "engine/core/math/js_number_conversions.h"
#include "engine/video/visualizer/overlays/overlay_program.h"
#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/waves/wave_points.h"

namespace tessaro::audio_engine::video::bc {

// The buffer holds the largest grid, 64 by 48 points with two ends of three floats; generate()
// caps its columns and rows to match.
MotionVectors::MotionVectors(RendererHost& host, const RendererSizes& sizes)
    : host_(host),
      vertices_(64 * 48 * 2 * 3, 0.0f),
      texsizeX_(sizes.texsizeX),
      texsizeY_(sizes.texsizeY),
      meshWidth_(sizes.meshWidth),
      meshHeight_(sizes.meshHeight) {
  program_ = uniformColorProgram(host_);
  aPos_ = host_.gl().glGetAttribLocation(program_, "aPos");
  uColor_ = host_.gl().glGetUniformLocation(program_, "u_color");
  buffer_ = host_.createBuffer();
}

bool MotionVectors::generate(EquationRunner& runner, const Object& values, const std::vector<float>& warpUVs) {
  const auto get = [&](const char* name) { return values.get(runner.preset->variables.slotOf(name)); };
  const double on = get("bmotionvectorson");
  const double alpha = on != 0 ? get("mv_a") : 0;  // NaN counts as on
  const double mvx = get("mv_x");
  const double mvy = get("mv_y");
  const double nx = std::floor(mvx);
  const double ny = std::floor(mvy);
  // Written so that a NaN alpha or count also ends here.
  if (!(alpha > 0.001 && nx > 0 && ny > 0)) return false;
  const double dx = get("mv_dx");
  const double dy = get("mv_dy");
  const double len = get("mv_l");
  vertexCount_ = 0;
  const double rows = jsmath::min(ny, 48);
  const double cols = jsmath::min(nx, 64);
  const double minLen = 1 / texsizeX_;
  // The fraction of the count stretches the spacing smoothly: mv_y = 12.5 gives 12 rows and a
  // divisor of 11.75, so rows run from 0.25 / 11.75 = 0.021 to 11.25 / 11.75 = 0.957. Above 48 the
  // fraction is dropped.
  const double yDiv = rows + (ny > 48 ? 0 : mvy - ny) + 0.25 - 1;
  const double xDiv = cols + (nx > 64 ? 0 : mvx - nx) + 0.25 - 1;
  const double w = meshWidth_;
  const double h = meshHeight_;
  // The mesh stores u and v interleaved, with w + 1 vertices in each row.
  const auto uv = [&](double i, double j, int axis) { return readFloatAt(warpUVs, 2 * (j * (w + 1) + i) + axis); };
  for (double y = 0; y < rows; ++y) {
    const double fy = (y + 0.25) / yDiv - dy;
    if (!(fy > 0.0001 && fy < 0.9999)) continue;
    for (double x = 0; x < cols; ++x) {
      const double fx = (x + 0.25) / xDiv + dx;
      // Staying strictly inside 0 to 1 also keeps the c + 1 and r + 1 neighbours below within the
      // mesh.
      if (!(fx > 0.0001 && fx < 0.9999)) continue;
      const double r = std::floor(fy * h);
      const double c = std::floor(fx * w);
      const double wy = fy * h - r;
      const double wx = fx * w - c;
      double mesh[2];
      for (int axis = 0; axis < 2; ++axis) {
        // Bilinear blend of the cell's four corners, first along x, then along y.
        const double top = uv(c, r, axis) * (1 - wx) + uv(c + 1, r, axis) * wx;
        const double bottom = uv(c, r + 1, axis) * (1 - wx) + uv(c + 1, r + 1, axis) * wx;
        mesh[axis] = top * (1 - wy) + bottom * wy;
      }
      double ex = (mesh[0] - fx) * len;
      // The mesh's v runs opposite to fy, so it is flipped before the difference is taken.
      double ey = (1 - mesh[1] - fy) * len;
      const double l = std::sqrt(ex * ex + ey * ey);
      if (minLen > l && l > 0.00000001) {
        ex *= minLen / l;
        ey *= minLen / l;
      } else {
        ex = minLen;
      }
      // Maps 0..1 to clip space: fx = 0.75 becomes 0.5.
      const double ends[2][2] = {{2 * fx - 1, 2 * fy - 1}, {2 * (fx + ex) - 1, 2 * (fy + ey) - 1}};
      for (const auto& [px, py] : ends) {
        writeFloatAt(vertices_, vertexCount_ * 3, px);
        writeFloatAt(vertices_, vertexCount_ * 3 + 1, py);
        writeFloatAt(vertices_, vertexCount_ * 3 + 2, 0);
        ++vertexCount_;
      }
    }
  }
  // The members for the colour are left as they were when no point survived.
  if (vertexCount_ == 0) return false;
  r_ = get("mv_r");
  g_ = get("mv_g");
  b_ = get("mv_b");
  a_ = alpha;
  return true;
}

void MotionVectors::prepareDraw(EquationRunner& runner, const Object& values, const std::vector<float>& warpUVs,
                                MotionVectorDrawData& out) {
  out.drawn = generate(runner, values, warpUVs);
  // The other fields of out are not touched here, so readers must check drawn first.
  if (!out.drawn) return;
  out.vertices = vertices_;
  out.vertexCount = vertexCount_;
  out.r = r_;
  out.g = g_;
  out.b = b_;
  out.a = a_;
}

void MotionVectors::draw(const MotionVectorDrawData& data) {
  if (!data.drawn) return;
  const auto& gl = host_.gl();
  gl.glUseProgram(program_);
  bindFloats(host_, buffer_, aPos_, 3, data.vertices.data(), data.vertices.size());
  host_.uniform4f(uColor_, data.r, data.g, data.b, data.a);
  gl.glLineWidth(1);
  gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // The count is limited to the whole vertices actually uploaded, so the draw cannot read past the
  // buffer.
  const auto vertices =
      std::min<std::int64_t>(jsmath::toUint32(data.vertexCount), static_cast<std::int64_t>(data.vertices.size() / 3));
  gl.glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(vertices));
}

}  // namespace tessaro::audio_engine::video::bc
