/*
 * Fills a buffer with random bytes and, for a zoom above 1, replaces the texels between lattice
 * points with cubic interpolations, one axis after another. The random state is drawn from once
 * per byte, before any smoothing, so the number of draws depends on the texel count alone. Each
 * pass reads texels that it does not itself write, which lets the work happen in place but fixes
 * the order of the passes.
 */
#include "engine/video/visualizer/textures/noise_data.h"

#include <algorithm>
#include <cmath>

#include "engine/core/math/js_number_conversions.h"
#include "engine/video/presets/next_random.h"

namespace tessaro::audio_engine::video::bc {
namespace {

// The % operator keeps the sign of its left side, hence the second step: -4 in a size of 256
// becomes 252, so the noise tiles across its edges.
std::size_t wrap(long long value, int size) { return static_cast<std::size_t>(((value % size) + size) % size); }

// Smooths texel `at` from its four neighbours `neighbour(k)` (k = -1, 0, 1, 2 lattice steps) at t.
template <typename Neighbour>
void smooth(std::vector<std::uint8_t>& texels, std::size_t at, Neighbour neighbour, double t) {
  const auto n0 = neighbour(-1);
  const auto n1 = neighbour(0);
  const auto n2 = neighbour(1);
  const auto n3 = neighbour(2);
  for (std::size_t c = 0; c < 4; ++c) {
    texels[4 * at + c] =
        cubicInterpolate(texels[4 * n0 + c], texels[4 * n1 + c], texels[4 * n2 + c], texels[4 * n3 + c], t);
  }
}

}  // namespace

std::uint8_t byteStore(double value) { return static_cast<std::uint8_t>(jsmath::toUint32(value) & 0xFF); }

std::vector<std::uint8_t> fillRandomBytes(std::size_t texelCount, int zoom, std::uint32_t& state) {
  const double m = zoom <= 1 ? 256 : 216;
  std::vector<std::uint8_t> bytes(texelCount * 4);
  // The sum can pass 255 and then wraps in byteStore: with m = 256 a draw of 0.75 gives 192 + 128
  // = 320, stored as 64.
  for (auto& byte : bytes) byte = byteStore(std::floor(nextRandom(state) * m + m * 0.5));
  return bytes;
}

std::uint8_t cubicInterpolate(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, double t) {
  const double y0 = b0 / 255.0, y1 = b1 / 255.0, y2 = b2 / 255.0, y3 = b3 / 255.0;
  const double p = (y3 - y2) - (y0 - y1);
  const double q = (y0 - y1) - p;
  const double r = y2 - y0;
  double f = p * t * t * t + q * t * t + r * t + y1;
  // The cubic can overshoot: bytes 0, 255, 255, 0 at t = 0.5 give 1.25, which byteStore would wrap
  // to a dark value. At t = 0 the result is b1, at t = 1 it is b2.
  if (!std::isnan(f)) f = std::clamp(f, 0.0, 1.0);
  return byteStore(f * 255);
}

// size should be a multiple of zoom; otherwise a wrapped neighbour misses the lattice and may be a
// texel that was already smoothed.
std::vector<std::uint8_t> makeNoise2d(int size, int zoom, std::uint32_t& state) {
  const auto n = static_cast<std::size_t>(size);
  auto texels = fillRandomBytes(n * n, zoom, state);
  if (zoom <= 1) return texels;
  const auto index = [n](std::size_t x, std::size_t y) { return y * n + x; };
  for (int y = 0; y < size; y += zoom) {
    for (int x = 0; x < size; ++x) {
      if (x % zoom == 0) continue;
      const int b = x - x % zoom;
      smooth(
          texels, index(static_cast<std::size_t>(x), static_cast<std::size_t>(y)),
          [&](int k) { return index(wrap(b + k * zoom, size), static_cast<std::size_t>(y)); },
          static_cast<double>(x % zoom) / zoom);
    }
  }
  // Columns come second because they read the lattice rows at every x, which the row pass has just
  // completed.
  for (int x = 0; x < size; ++x) {
    for (int y = 0; y < size; ++y) {
      if (y % zoom == 0) continue;
      const int b = y - y % zoom;
      smooth(
          texels, index(static_cast<std::size_t>(x), static_cast<std::size_t>(y)),
          [&](int k) { return index(static_cast<std::size_t>(x), wrap(b + k * zoom, size)); },
          static_cast<double>(y % zoom) / zoom);
    }
  }
  return texels;
}

std::vector<std::uint8_t> makeNoise3d(int size, int zoom, std::uint32_t& state) {
  const auto n = static_cast<std::size_t>(size);
  auto texels = fillRandomBytes(n * n * n, zoom, state);
  if (zoom <= 1) return texels;
  const auto index = [n](std::size_t x, std::size_t y, std::size_t z) { return (z * n + y) * n + x; };
  const auto u = [](int v) { return static_cast<std::size_t>(v); };
  // Only lines whose y and z both lie on the lattice are smoothed here; the y pass then completes
  // the lattice planes, and the z pass fills the planes between them.
  for (int z = 0; z < size; z += zoom) {
    for (int y = 0; y < size; y += zoom) {
      for (int x = 0; x < size; ++x) {
        if (x % zoom == 0) continue;
        const int b = x - x % zoom;
        smooth(
            texels, index(u(x), u(y), u(z)), [&](int k) { return index(wrap(b + k * zoom, size), u(y), u(z)); },
            static_cast<double>(x % zoom) / zoom);
      }
    }
  }
  for (int z = 0; z < size; z += zoom) {
    for (int x = 0; x < size; ++x) {
      for (int y = 0; y < size; ++y) {
        if (y % zoom == 0) continue;
        const int b = y - y % zoom;
        smooth(
            texels, index(u(x), u(y), u(z)), [&](int k) { return index(u(x), wrap(b + k * zoom, size), u(z)); },
            static_cast<double>(y % zoom) / zoom);
      }
    }
  }
  for (int x = 0; x < size; ++x) {
    for (int y = 0; y < size; ++y) {
      for (int z = 0; z < size; ++z) {
        if (z % zoom == 0) continue;
        const int b = z - z % zoom;
        smooth(
            texels, index(u(x), u(y), u(z)), [&](int k) { return index(u(x), u(y), wrap(b + k * zoom, size)); },
            static_cast<double>(z % zoom) / zoom);
      }
    }
  }
  return texels;
}

}  // namespace tessaro::audio_engine::video::bc
