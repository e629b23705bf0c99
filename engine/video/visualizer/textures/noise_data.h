#pragma once
// The noise pictures that preset shaders sample, generated from the visualizer's random state so
// that one state always gives the same noise. RGBA bytes, x fastest.
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::video::bc {

// texelCount * 4 bytes, each floor(u * m + m * 0.5) stored as a byte, m = 256 for zoom 1, else 216.
std::vector<std::uint8_t> fillRandomBytes(std::size_t texelCount, int zoom, std::uint32_t& state);
// size x size texels, smoothed between the lattice texels every zoom texels (zoom above 1).
std::vector<std::uint8_t> makeNoise2d(int size, int zoom, std::uint32_t& state);
// size^3 texels, smoothed likewise along x, y and z.
std::vector<std::uint8_t> makeNoise3d(int size, int zoom, std::uint32_t& state);
// Catmull-style cubic through four bytes at t, on values / 255, clamped, back to a byte.
std::uint8_t cubicInterpolate(std::uint8_t y0, std::uint8_t y1, std::uint8_t y2, std::uint8_t y3, double t);
// A double stored into a byte as a Uint8Array store does: truncated, modulo 2^32, low 8 bits.
std::uint8_t byteStore(double value);

}  // namespace tessaro::audio_engine::video::bc
