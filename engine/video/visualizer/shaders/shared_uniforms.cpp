/*
 * Carries the values that preset shaders read from the equation variables to GL in two stages. The
 * collect functions copy them out of an Object into plain structs, without any GL call. The
 * setters later write such structs to the uniforms of the program in use, through the host's
 * setters, which round to 32-bit floats and skip locations below 0. Both passes can therefore
 * share one setter, even for uniforms that one of them does not declare.
 */
#include "engine/video/visualizer/shaders/shared_uniforms.h"

#include <cmath>
#include <string>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/video/presets/next_random.h"
#include "engine/video/visualizer/renderer/renderer_host.h"

namespace tessaro::audio_engine::video::bc {
namespace {

double read(EquationRunner& runner, const Object& values, const char* name) {
  return values.get(runner.preset->variables.slotOf(name));
}

// Moves the wave from -1 ... 1 to 0 ... 1: at time 0 the cosine form gives 1 in all four
// components and the sine form 0.5.
void setRoam(RendererHost& host, GLint location, double time, const double (&rates)[4], bool sine) {
  double v[4];
  for (int i = 0; i < 4; ++i) {
    const double x = time * rates[i];
    v[i] = (sine ? core::jsmath::sin(x) : core::jsmath::cos(x)) * 0.5 + 0.5;
  }
  host.uniform4f(location, v[0], v[1], v[2], v[3]);
}

}  // namespace

// The q values come from their own object, apart from the other variables. rand_frame is not set
// here and stays at zeros until the caller fills it.
ShaderInputs collectShaderInputs(EquationRunner& runner, const Object& values, const Object& qValues) {
  ShaderInputs inputs;
  inputs.decay = read(runner, values, "decay");
  inputs.bass = read(runner, values, "bass");
  inputs.mid = read(runner, values, "mid");
  inputs.treb = read(runner, values, "treb");
  inputs.bass_att = read(runner, values, "bass_att");
  inputs.mid_att = read(runner, values, "mid_att");
  inputs.treb_att = read(runner, values, "treb_att");
  inputs.time = read(runner, values, "time");
  inputs.frame = read(runner, values, "frame");
  inputs.fps = read(runner, values, "fps");
  inputs.wrap = read(runner, values, "wrap");
  inputs.rand_preset = runner.randPreset;
  // Stops at the shorter of the two lists; q values without a slot keep their 0.
  for (std::size_t i = 0; i < inputs.q.size() && i < runner.qSlots.size(); ++i) {
    const double q = qValues.get(runner.qSlots[i]);
    // NaN and negative zero both become plain 0, as `q || 0` does in JavaScript.
    inputs.q[i] = std::isnan(q) || q == 0 ? 0.0 : q;
  }
  return inputs;
}

// The four draws share the caller's state and fill the vector from its first element on, so their
// order is part of the result for a given state.
std::array<float, 4> randomVec4(std::uint32_t& state) {
  std::array<float, 4> v{};
  for (auto& x : v) x = jsmath::fround(nextRandom(state));
  return v;
}

// Presets use the variable names gammaadj, echo_orient and fshader, while the composite template's
// uniforms are called gammaAdj, echo_orientation and fShader. Keep the two spellings apart when
// adding a value.
CompValues collectCompValues(EquationRunner& runner, const Object& values) {
  CompValues comp;
  comp.gammaadj = read(runner, values, "gammaadj");
  comp.echo_zoom = read(runner, values, "echo_zoom");
  comp.echo_alpha = read(runner, values, "echo_alpha");
  comp.echo_orient = read(runner, values, "echo_orient");
  comp.invert = read(runner, values, "invert");
  comp.brighten = read(runner, values, "brighten");
  comp.darken = read(runner, values, "darken");
  comp.solarize = read(runner, values, "solarize");
  comp.fshader = read(runner, values, "fshader");
  comp.hueSeeds = runner.hueSeeds;
  return comp;
}

void setSharedUniforms(RendererHost& host, const UniformLocations& locations, const RendererSizes& sizes,
                       const ShaderInputs& in) {
  host.uniform1f(locations["decay"], in.decay);
  host.uniform2f(locations["resolution"], sizes.texsizeX, sizes.texsizeY);
  // The last two components are reciprocals, so shaders can multiply instead of dividing. The
  // sizes must be filled in beforehand, because texsize defaults to 0; a width of 1280 gives
  // 0.00078125.
  host.uniform4f(locations["aspect"], sizes.aspectx, sizes.aspecty, 1 / sizes.aspectx, 1 / sizes.aspecty);
  host.uniform4f(locations["texsize"], sizes.texsizeX, sizes.texsizeY, 1 / sizes.texsizeX, 1 / sizes.texsizeY);
  for (const char* name : {"texsize_noise_lq", "texsize_noise_mq", "texsize_noise_hq"}) {
    // These sizes are fixed numbers, not read from the textures, so they have to be changed
    // together with them.
    host.uniform4f(locations[name], 256, 256, 1.0 / 256, 1.0 / 256);
  }
  for (const char* name : {"texsize_noise_lq_lite", "texsize_noisevol_lq", "texsize_noisevol_hq"}) {
    host.uniform4f(locations[name], 32, 32, 1.0 / 32, 1.0 / 32);
  }
  host.uniform1f(locations["bass"], in.bass);
  host.uniform1f(locations["mid"], in.mid);
  host.uniform1f(locations["treb"], in.treb);
  // The plain mean of the three levels: 1.2, 0.9 and 0.6 give 0.9. It is computed in double and
  // rounded once, in the setter.
  host.uniform1f(locations["vol"], (in.mid + in.bass + in.treb) / 3);
  host.uniform1f(locations["bass_att"], in.bass_att);
  host.uniform1f(locations["mid_att"], in.mid_att);
  host.uniform1f(locations["treb_att"], in.treb_att);
  host.uniform1f(locations["vol_att"], (in.mid_att + in.bass_att + in.treb_att) / 3);
  host.uniform1f(locations["time"], in.time);
  host.uniform1f(locations["frame"], in.frame);
  host.uniform1f(locations["fps"], in.fps);
  host.uniform4fv(locations["rand_preset"], {in.rand_preset.begin(), in.rand_preset.end()});
  host.uniform4fv(locations["rand_frame"], {in.rand_frame.begin(), in.rand_frame.end()});
  const char* const quads[] = {"_qa", "_qb", "_qc", "_qd", "_qe", "_qf", "_qg", "_qh"};
  for (std::size_t i = 0; i < 8; ++i) {
    // Same packing as the q macros of the templates: q6 is in.q[5], the second component of _qb.
    host.uniform4f(locations[quads[i]], in.q[4 * i], in.q[4 * i + 1], in.q[4 * i + 2], in.q[4 * i + 3]);
  }
  // Angular rates per unit of time, one for each component. A full cycle takes about 1257 units at
  // 0.005 and about 0.31 at 20.
  static const double slow[4] = {0.005, 0.008, 0.013, 0.022};
  static const double fast[4] = {0.3, 1.3, 5, 20};
  setRoam(host, locations["slow_roam_cos"], in.time, slow, false);
  setRoam(host, locations["roam_cos"], in.time, fast, false);
  setRoam(host, locations["slow_roam_sin"], in.time, slow, true);
  setRoam(host, locations["roam_sin"], in.time, fast, true);
}

// Level 0 of the arrays belongs to the uniforms numbered 1. Scale and bias express the same range
// as min and max in another form: x * scale + bias takes 0 ... 1 to min ... max. With a range of
// 0.25 to 0.75, scale is 0.5 and bias 0.25, so 1 maps to 0.75. An empty range gives scale 0, and
// every x then maps to min.
void setBlurRangeUniforms(RendererHost& host, const UniformLocations& locations, const std::array<double, 3>& mins,
                          const std::array<double, 3>& maxs) {
  for (int level = 0; level < 3; ++level) {
    const auto n = std::to_string(level + 1);
    host.uniform1f(locations["blur" + n + "_min"], mins[static_cast<std::size_t>(level)]);
    host.uniform1f(locations["blur" + n + "_max"], maxs[static_cast<std::size_t>(level)]);
  }
  for (int level = 0; level < 3; ++level) {
    const auto n = std::to_string(level + 1);
    host.uniform1f(locations["scale" + n],
                   maxs[static_cast<std::size_t>(level)] - mins[static_cast<std::size_t>(level)]);
  }
  for (int level = 0; level < 3; ++level) {
    host.uniform1f(locations["bias" + std::to_string(level + 1)], mins[static_cast<std::size_t>(level)]);
  }
}

}  // namespace tessaro::audio_engine::video::bc
