#pragma once
// What the per-pixel step of one frame reads for every warp mesh vertex, worked out once per frame.
#include <cstdint>

namespace tessaro::audio_engine::video::bc {

class Program;
struct RunContext;

struct PixelFrame {
  const Program* program = nullptr;  // the per-pixel program, or none
  RunContext* runContext = nullptr;
  bool blending = false;
  double warpTime = 0, warpScaleInv = 0;
  double warpf0 = 0, warpf1 = 0, warpf2 = 0, warpf3 = 0;
  double texelOffsetX = 0, texelOffsetY = 0;
  // Slots of warp, zoom, zoomexp, cx, cy, sx, sy, dx, dy, rot, then x, y, rad, ang.
  std::int32_t warpSlot = 0, zoomSlot = 0, zoomexpSlot = 0, cxSlot = 0, cySlot = 0, sxSlot = 0, sySlot = 0;
  std::int32_t dxSlot = 0, dySlot = 0, rotSlot = 0, xSlot = 0, ySlot = 0, radSlot = 0, angSlot = 0;
  // The frame's values of the motion variables.
  double warp = 0, zoom = 0, zoomexp = 0, cx = 0, cy = 0, sx = 0, sy = 0, dx = 0, dy = 0, rot = 0;
};

// cos and sin of rot, worked out once per run or chunk when no per-pixel program changes rot.
struct RotationCache {
  bool filled = false;
  double cosRot = 0;
  double sinRot = 0;
};

}  // namespace tessaro::audio_engine::video::bc
