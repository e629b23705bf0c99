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

// 256 x 256 RGBA noise from the mulberry32 state 0xC0FFEE.
std::vector<std::uint8_t> makeNoiseTexels();

}  // namespace tessaro::audio_engine::video
