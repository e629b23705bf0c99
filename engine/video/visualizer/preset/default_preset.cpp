/*
 * Assembles a complete preset in code: base values, four waves, four shapes, compiled equations
 * and two shader texts. makeDefaultPreset copies the shared constant tables into a new Preset and
 * compiles the fixed equation texts against that preset's own variable table. A text that fails to
 * compile ends in an exception, so no half-built preset is returned.
 */
#include "engine/video/visualizer/preset/default_preset.h"

#include <stdexcept>
#include <string>

#include "engine/video/presets/equations/program.h"

namespace tessaro::audio_engine::video::bc {
namespace {

// Built on first use and shared from then on; each preset receives a copy, so changing its
// baseVals leaves this table alone. The zoom and warp given here are only starting values, as the
// frame equations assign both.
const BaseValues& blankBaseValues() {
  static const BaseValues values = {
      {"gammaadj", 1.25},
      {"wave_g", 0.5},
      {"mv_x", 12},
      {"warpscale", 1},
      {"brighten", 0},
      {"mv_y", 9},
      {"wave_scale", 1},
      {"echo_alpha", 0},
      {"additivewave", 0},
      {"sx", 1},
      {"sy", 1},
      {"warp", 0.01},
      {"red_blue", 0},
      {"wave_mode", 0},
      {"wave_brighten", 0},
      {"wrap", 0},
      {"zoomexp", 1},
      {"fshader", 0},
      {"wave_r", 0.5},
      {"echo_zoom", 1},
      {"wave_smoothing", 0.75},
      {"warpanimspeed", 1},
      {"wave_dots", 0},
      {"wave_x", 0.5},
      {"wave_y", 0.5},
      {"zoom", 1},
      {"solarize", 0},
      {"modwavealphabyvolume", 0},
      {"dx", 0},
      {"cx", 0.5},
      {"dy", 0},
      {"darken_center", 0},
      {"cy", 0.5},
      {"invert", 0},
      {"bmotionvectorson", 0},
      {"rot", 0},
      {"modwavealphaend", 0.95},
      {"wave_mystery", -0.2},
      {"decay", 0.9},
      {"wave_a", 1},
      {"wave_b", 0.5},
      {"rating", 5},
      {"modwavealphastart", 0.75},
      {"darken", 0},
      {"echo_orient", 0},
      {"ib_r", 0.5},
      {"ib_g", 0.5},
      {"ib_b", 0.5},
      {"ib_a", 0},
      {"ib_size", 0},
      {"ob_r", 0.5},
      {"ob_g", 0.5},
      {"ob_b", 0.5},
      {"ob_a", 0},
      {"ob_size", 0},
      {"mv_dx", 0},
      {"mv_dy", 0},
      {"mv_a", 0},
      {"mv_r", 0.5},
      {"mv_g", 0.5},
      {"mv_b", 0.5},
      {"mv_l", 0},
  };
  return values;
}

const BaseValues& blankWaveValues() {
  static const BaseValues values = {
      {"a", 1},       {"enabled", 0},  {"b", 1}, {"g", 1},           {"scaling", 1}, {"samples", 512}, {"additive", 0},
      {"usedots", 0}, {"spectrum", 0}, {"r", 1}, {"smoothing", 0.5}, {"thick", 0},   {"sep", 0},
  };
  return values;
}

const BaseValues& blankShapeValues() {
  static const BaseValues values = {
      {"r2", 0},       {"a", 1},        {"enabled", 0}, {"b", 0},        {"tex_ang", 0},  {"thickoutline", 0},
      {"g", 0},        {"textured", 0}, {"g2", 1},      {"tex_zoom", 1}, {"additive", 0}, {"border_a", 0.1},
      {"border_b", 1}, {"b2", 0},       {"a2", 0},      {"r", 1},        {"border_g", 1}, {"rad", 0.1},
      {"x", 0.5},      {"y", 0.5},      {"ang", 0},     {"sides", 4},    {"border_r", 1},
  };
  return values;
}

// The texts are constants, so a failure is a programming mistake and is reported as logic_error.
// All programs of one preset need the same table, because a.warp is written by the frame equations
// and read by the pixel equations.
std::shared_ptr<const Program> compileFixed(const char* text, VariableTable& variables) {
  std::string error;
  auto program = compileProgram(text, variables, error);
  if (!program) throw std::logic_error("the built-in preset's equation does not compile: " + error);
  return program;
}

}  // namespace

std::unique_ptr<Preset> makeDefaultPreset() {
  auto preset = std::make_unique<Preset>();
  preset->name = "blank";
  preset->builtIn = true;
  preset->baseVals = blankBaseValues();
  preset->initProgram = compileFixed("", preset->variables);
  // With treb_att and bass_att both at 1, zoom becomes 1.03 and warp 0.4; the pixel equation then
  // raises warp to 0.55 where rad is 1.
  preset->frameProgram = compileFixed("a.zoom=1.01+0.02*a.treb_att;a.warp=0.15+0.25*a.bass_att;", preset->variables);
  preset->pixelProgram = compileFixed("a.warp=a.warp+a.rad*0.15;", preset->variables);
  // Four of each matches the most that drawFrame draws per preset. No initProgram is assigned
  // here, and EquationRunner dereferences it for each enabled part, so enabling one also calls for
  // a program.
  for (int i = 0; i < 4; ++i) {
    PresetWave wave;
    wave.baseVals = blankWaveValues();
    preset->waves.push_back(std::move(wave));
    PresetShape shape;
    shape.baseVals = blankShapeValues();
    preset->shapes.push_back(std::move(shape));
  }
  // Fades by subtraction and not by a decay factor: a full value of 1 takes about 250 passes to
  // reach 0 when nothing is drawn over it.
  preset->warpShader = "shader_body {\nret = texture2D(sampler_main, uv).rgb;\nret -= 0.004;\n}\n";
  preset->compShader = "shader_body {\nret = texture2D(sampler_main, uv).rgb;\nret *= hue_shader;\n}\n";
  return preset;
}

}  // namespace tessaro::audio_engine::video::bc
