#pragma once
// The geometry of the compositor's transitions and effects: glitch slices, the heart outline, the
// vignette's radii and the dissolve's noise.
#include <array>
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::video {

struct GlitchSlice {
  double shift = 0;  // pixels sideways
  int top = 0;
  int rows = 0;
};

// Fewer slices of the outgoing picture as progress grows, drawn from the shared random state.
void glitchSlices(int height, double progress, std::uint32_t& randomState, std::vector<GlitchSlice>& slices);

// The heart's outline about the canvas centre, growing with progress.
void heartOutline(double width, double height, double progress, std::vector<std::array<double, 2>>& points);

struct VignetteRadii {
  double inner = 0;
  double outer = 0;
  double alpha = 0;
};
VignetteRadii vignetteRadii(double level, double width, double height);

// The centred box of whole pixels, in GL window coordinates (columns left to right, rows bottom
// to top, ends exclusive), that lies well inside the vignette's inner circle: its pixels get alpha
// 0 and keep their colour, so the vignette need not be drawn there. Empty (left == right) when the
// circle holds no such box.
struct PixelBox {
  int left = 0;
  int right = 0;
  int bottom = 0;
  int top = 0;
};
PixelBox vignetteHole(double inner, int width, int height);

// 256 x 256 RGBA noise from the mulberry32 state 0xC0FFEE.
std::vector<std::uint8_t> makeNoiseTexels();

}  // namespace tessaro::audio_engine::video
