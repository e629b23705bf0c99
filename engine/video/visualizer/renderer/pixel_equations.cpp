// The per-pixel step: every warp mesh vertex's texture coordinate from the preset's motion values
// and its per-pixel equations, in parallel over the equations pool when the program allows it.
#include <cmath>
#include <numbers>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/video/visualizer/renderer/renderer.h"

namespace tessaro::audio_engine::video::bc {

namespace js = core::jsmath;

// Turns a preset's motion values into one texture coordinate and one colour per warp mesh vertex.
// runPixelEquations asks pixelFrame for the slots, wave factors and motion values that are the
// same for the whole mesh, then calls pixelVertex for each vertex, either across the pool or in
// order on the calling thread. The results go to the shared warpUVs and warpColor arrays. A
// blending run reads what the run before it stored there, so the current preset's run has to come
// first.
PixelFrame Renderer::pixelFrame(EquationRunner& equations, const Object& values, bool blendingPass) {
  auto& table = equations.preset->variables;
  PixelFrame p;
  p.program = equations.hasPixelEquations ? equations.preset->pixelProgram.get() : nullptr;
  p.runContext = &equations.runContext;
  p.blending = blendingPass;
  const auto slot = [&](const char* name) { return table.slotOf(name); };
  p.warpSlot = slot("warp");
  p.zoomSlot = slot("zoom");
  p.zoomexpSlot = slot("zoomexp");
  p.cxSlot = slot("cx");
  p.cySlot = slot("cy");
  p.sxSlot = slot("sx");
  p.sySlot = slot("sy");
  p.dxSlot = slot("dx");
  p.dySlot = slot("dy");
  p.rotSlot = slot("rot");
  p.xSlot = slot("x");
  p.ySlot = slot("y");
  p.radSlot = slot("rad");
  p.angSlot = slot("ang");
  p.warpTime = values.get(slot("warpanimspeed")) * time;
  p.warpScaleInv = 1 / values.get(slot("warpscale"));
  // The four factors drift slowly with time and set how dense the ripples are; this one stays
  // between 7.68 and 15.68.
  p.warpf0 = 11.68 + 4 * js::cos(p.warpTime * 1.413 + 10);
  p.warpf1 = 8.77 + 3 * js::cos(p.warpTime * 1.113 + 7);
  p.warpf2 = 10.54 + 3 * js::cos(p.warpTime * 1.233 + 3);
  p.warpf3 = 11.49 + 4 * js::cos(p.warpTime * 0.933 + 5);
  p.texelOffsetX = 0 / texsizeX;
  p.texelOffsetY = 0 / texsizeY;
  p.warp = values.get(p.warpSlot);
  p.zoom = values.get(p.zoomSlot);
  p.zoomexp = values.get(p.zoomexpSlot);
  p.cx = values.get(p.cxSlot);
  p.cy = values.get(p.cySlot);
  p.sx = values.get(p.sxSlot);
  p.sy = values.get(p.sySlot);
  p.dx = values.get(p.dxSlot);
  p.dy = values.get(p.dySlot);
  p.rot = values.get(p.rotSlot);
  return p;
}

void Renderer::pixelVertex(const PixelFrame& p, int ix, int iz, Object& v, RotationCache& cache) {
  const double w = meshWidth;
  const double h = meshHeight;
  // Maps the column to -1 at the left edge and 1 at the right: with 48 cells, column 24 gives 0.
  const double x = (ix / w) * 2 - 1;
  const double y = (iz / h) * 2 - 1;
  const double rad = std::sqrt(x * x * aspectx * aspectx + y * y * aspecty * aspecty);
  double warpValue = p.warp, zoom = p.zoom, zoomexp = p.zoomexp, cx = p.cx, cy = p.cy, sx = p.sx, sy = p.sy;
  double dx = p.dx, dy = p.dy, rot = p.rot;
  if (p.program) {
    double ang = 0;
    // The middle vertex has no direction, so its angle stays 0. Elsewhere negative angles move up
    // by a full turn, giving 0 to 2 pi: -pi/2 becomes 3 pi/2.
    if (!(iz == h * 0.5 && ix == w * 0.5)) {
      ang = js::atan2(y * aspecty, x * aspectx);
      if (ang < 0) ang += 2 * std::numbers::pi;
    }
    v.set(p.xSlot, x * 0.5 * aspectx + 0.5);
    v.set(p.ySlot, 0.5 - y * 0.5 * aspecty);
    v.set(p.radSlot, rad);
    v.set(p.angSlot, ang);
    // The program may have changed these at the vertex before, and v is reused, so they go back to
    // the frame's values each time. Without this, a zoom that the program multiplies would build
    // up across the mesh.
    v.set(p.zoomSlot, p.zoom);
    v.set(p.zoomexpSlot, p.zoomexp);
    v.set(p.rotSlot, p.rot);
    v.set(p.warpSlot, p.warp);
    v.set(p.cxSlot, p.cx);
    v.set(p.cySlot, p.cy);
    v.set(p.dxSlot, p.dx);
    v.set(p.dySlot, p.dy);
    v.set(p.sxSlot, p.sx);
    v.set(p.sySlot, p.sy);
    p.program->run(v, *p.runContext);
    warpValue = v.get(p.warpSlot);
    zoom = v.get(p.zoomSlot);
    zoomexp = v.get(p.zoomexpSlot);
    cx = v.get(p.cxSlot);
    cy = v.get(p.cySlot);
    sx = v.get(p.sxSlot);
    sy = v.get(p.sySlot);
    dx = v.get(p.dxSlot);
    dy = v.get(p.dySlot);
    rot = v.get(p.rotSlot);
  }
  // Makes zoom depend on the distance from the centre. With zoom and zoomexp both 2, rad 0.5 keeps
  // zoom at 2, while rad 1 raises it to 4.
  if (zoomexp != 1) zoom = js::pow(zoom, js::pow(zoomexp, rad * 2 - 1));
  // Dividing by zoom pulls the sampling point towards the centre, which enlarges the picture: at x
  // 1, zoom 2, aspectx 1 and sx 1, u is 0.75 instead of 1.
  double u = (x * 0.5 * aspectx * (1 / zoom) + 0.5 - cx) / sx + cx;
  double vv = (0.5 - y * 0.5 * aspecty * (1 / zoom) - cy) / sy + cy;
  // Each axis gets two waves of height d, so a warp of 1 shifts it by at most 0.007.
  if (warpValue != 0) {
    const double d = warpValue * 0.0035;
    const double t = p.warpTime;
    const double s = p.warpScaleInv;
    u += d * js::sin(t * 0.333 + s * (x * p.warpf0 - y * p.warpf3)) +
         d * js::cos(t * 0.753 - s * (x * p.warpf1 - y * p.warpf2));
    vv += d * js::cos(t * 0.375 - s * (x * p.warpf2 + y * p.warpf1)) +
          d * js::sin(t * 0.825 + s * (x * p.warpf0 + y * p.warpf3));
  }
  // A program can give each vertex its own rot, so the cache is refilled every time; without one,
  // the first vertex fills it for the rest.
  if (p.program || !cache.filled) {
    cache.cosRot = js::cos(rot);
    cache.sinRot = js::sin(rot);
    cache.filled = true;
  }
  const double uu =
      (cache.cosRot * (u - cx) - cache.sinRot * (vv - cy) + cx - dx - 0.5) / aspectx + 0.5 + p.texelOffsetX;
  const double vc =
      (cache.sinRot * (u - cx) + cache.cosRot * (vv - cy) + cy - dy - 0.5) / aspecty + 0.5 + p.texelOffsetY;
  // Rows are meshWidth + 1 vertices long: with 48 cells, column 2 of row 1 is vertex 51, at
  // warpUVs 102 and 103.
  const auto l = static_cast<std::size_t>(iz * (meshWidth + 1) + ix);
  if (!p.blending) {
    warpUVs[2 * l] = jsmath::fround(uu);
    warpUVs[2 * l + 1] = jsmath::fround(vc);
    for (std::size_t c = 0; c < 4; ++c) warpColor[4 * l + c] = 1.0f;
    return;
  }
  // m is the current preset's share at this vertex. A stored 0.4 and a new 0.8 with m 0.25 give
  // 0.7, and m also becomes the vertex's alpha.
  const double m = jsmath::min(1, jsmath::max(0, blendPattern->slope[l] * blendProgress + blendPattern->offset[l]));
  warpUVs[2 * l] = jsmath::fround(warpUVs[2 * l] * m + (1 - m) * uu);
  warpUVs[2 * l + 1] = jsmath::fround(warpUVs[2 * l + 1] * m + (1 - m) * vc);
  warpColor[4 * l] = 1.0f;
  warpColor[4 * l + 1] = 1.0f;
  warpColor[4 * l + 2] = 1.0f;
  warpColor[4 * l + 3] = jsmath::fround(m);
}

void Renderer::runPixelEquations(EquationRunner& equations, const Object& values, bool blendingPass) {
  const auto p = pixelFrame(equations, values, blendingPass);
  vertexValues = values;
  bool parallel = true;
  if (p.program) {
    const auto& handle = equations.preset->pixelProgram;
    auto found = parallelSafe.find(handle);
    if (found == parallelSafe.end()) {
      // These are the variables pixelVertex sets before each run of the program, so the list has
      // to change together with those calls.
      const std::int32_t inputs[] = {p.xSlot,    p.ySlot,  p.radSlot, p.angSlot, p.zoomSlot, p.zoomexpSlot, p.rotSlot,
                                     p.warpSlot, p.cxSlot, p.cySlot,  p.dxSlot,  p.dySlot,   p.sxSlot,      p.sySlot};
      found = parallelSafe.emplace(handle, handle->isParallelSafe(inputs)).first;
    }
    parallel = found->second;
  }
  const int columns = meshWidth + 1;
  const auto count = static_cast<std::uint64_t>((meshHeight + 1) * columns);
  if (parallel && pool.workerCount() > 0) {
    // Covers all vertices but the last. Each chunk works on its own copy of the values and its own
    // rotation cache, and writes just its own vertices' array entries.
    pool.parallelFor(count - 1, static_cast<std::uint64_t>(4 * columns), [&](std::uint64_t begin, std::uint64_t end) {
      Object v = values;
      RotationCache cache;
      for (auto i = begin; i < end && !pool.aborted(); ++i) {
        pixelVertex(p, static_cast<int>(i % static_cast<std::uint64_t>(columns)),
                    static_cast<int>(i / static_cast<std::uint64_t>(columns)), v, cache);
      }
    });
    // The last vertex runs on this thread into vertexValues, from which prepareFrame picks the
    // registers.
    RotationCache cache;
    pixelVertex(p, meshWidth, meshHeight, vertexValues, cache);
    return;
  }
  // In order, a single object passes through all vertices, so other variables the program writes
  // at one vertex are still there at the next.
  RotationCache cache;
  for (int iz = 0; iz <= meshHeight; ++iz) {
    for (int ix = 0; ix <= meshWidth; ++ix) pixelVertex(p, ix, iz, vertexValues, cache);
  }
}

}  // namespace tessaro::audio_engine::video::bc
