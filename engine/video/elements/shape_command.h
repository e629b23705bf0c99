#pragma once
// One draw of the overlay elements' shape program; every field becomes a uniform of it.
#include <array>

namespace tessaro::audio_engine::video {

struct ShapeCommand {
  enum Kind { kFill = 0, kFrame = 1, kDisc = 2, kRing = 3, kGradientBand = 4, kRoundedRect = 5 };

  int kind = kFill;
  std::array<double, 4> rect{};    // x0, y0, x1, y1 in target pixels, y downwards
  std::array<double, 4> inner{};   // the inner rectangle of a frame
  std::array<double, 4> circle{};  // centre x, centre y, radius (or corner radius), thickness
  std::array<double, 2> arc{};     // start angle and sweep, radians
  double stop = 1.0;               // the gradient band's ends
  double from = 0.0;
  std::array<float, 4> colour{};   // premultiplied RGBA
  std::array<float, 4> colour2{};
};

}  // namespace tessaro::audio_engine::video
