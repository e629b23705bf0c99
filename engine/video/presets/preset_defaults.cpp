/*
 * Holds the three tables that loading merges a preset's JSON into. The merge copies a table and
 * overwrites only values whose names it already holds, so these lists decide which names a loaded
 * preset, wave or shape has, and in which order. A name that is absent here is dropped from the
 * JSON without an error.
 */
#include "engine/video/presets/preset_defaults.h"

namespace tessaro::audio_engine::video::bc {

const BaseValues& presetBaseDefaults() {
  // The language guards this first initialization, so several threads may make the first call at
  // once. Callers share the one table and copy it before changing values.
  static const BaseValues defaults = {
      {"decay", 0.98},
      {"gammaadj", 2},
      {"echo_zoom", 2},
      {"echo_alpha", 0},
      {"echo_orient", 0},
      {"red_blue", 0},
      {"brighten", 0},
      {"darken", 0},
      {"wrap", 1},
      {"darken_center", 0},
      {"solarize", 0},
      {"invert", 0},
      {"bmotionvectorson", 1},
      {"fshader", 0},
      {"b1n", 0},
      {"b2n", 0},
      {"b3n", 0},
      {"b1x", 1},
      {"b2x", 1},
      {"b3x", 1},
      {"b1ed", 0.25},
      {"wave_mode", 0},
      {"additivewave", 0},
      {"wave_dots", 0},
      {"wave_thick", 0},
      {"wave_a", 0.8},
      {"wave_scale", 1},
      {"wave_smoothing", 0.75},
      {"wave_mystery", 0},
      {"modwavealphabyvolume", 0},
      {"modwavealphastart", 0.75},
      {"modwavealphaend", 0.95},
      {"wave_r", 1},
      {"wave_g", 1},
      {"wave_b", 1},
      {"wave_x", 0.5},
      {"wave_y", 0.5},
      {"wave_brighten", 1},
      {"mv_x", 12},
      {"mv_y", 9},
      {"mv_dx", 0},
      {"mv_dy", 0},
      {"mv_l", 0.9},
      {"mv_r", 1},
      {"mv_g", 1},
      {"mv_b", 1},
      {"mv_a", 1},
      {"warpanimspeed", 1},
      {"warpscale", 1},
      {"zoomexp", 1},
      {"zoom", 1},
      {"rot", 0},
      {"cx", 0.5},
      {"cy", 0.5},
      {"dx", 0},
      {"dy", 0},
      {"warp", 1},
      {"sx", 1},
      {"sy", 1},
      {"ob_size", 0.01},
      {"ob_r", 0},
      {"ob_g", 0},
      {"ob_b", 0},
      {"ob_a", 0},
      {"ib_size", 0.01},
      {"ib_r", 0.25},
      {"ib_g", 0.25},
      {"ib_b", 0.25},
      {"ib_a", 0},
  };
  return defaults;
}

const BaseValues& waveBaseDefaults() {
  // With enabled at 0, a wave whose JSON gives no number for it stays off, and parsePreset
  // compiles none of its equations.
  static const BaseValues defaults = {
      {"enabled", 0}, {"samples", 512}, {"sep", 0},      {"scaling", 1}, {"smoothing", 0.5}, {"r", 1},        {"g", 1},
      {"b", 1},       {"a", 1},         {"spectrum", 0}, {"usedots", 0}, {"thick", 0},       {"additive", 0},
  };
  return defaults;
}

const BaseValues& shapeBaseDefaults() {
  // An element that sets only enabled to 1 becomes one instance with 4 sides and rad 0.1 at x 0.5,
  // y 0.5.
  static const BaseValues defaults = {
      {"enabled", 0},  {"sides", 4},    {"additive", 0}, {"thickoutline", 0},
      {"textured", 0}, {"num_inst", 1}, {"tex_zoom", 1}, {"tex_ang", 0},
      {"x", 0.5},      {"y", 0.5},      {"rad", 0.1},    {"ang", 0},
      {"r", 1},        {"g", 0},        {"b", 0},        {"a", 1},
      {"r2", 0},       {"g2", 1},       {"b2", 0},       {"a2", 0},
      {"border_r", 1}, {"border_g", 1}, {"border_b", 1}, {"border_a", 0.1},
  };
  return defaults;
}

}  // namespace tessaro::audio_engine::video::bc
