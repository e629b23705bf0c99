// Frame preparation on the planning thread: no GL call, only equations, audio and copies of what
// each pass will draw.
#include <cmath>
#include <numbers>
#include <string_view>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/video/visualizer/renderer/renderer.h"
#include "engine/video/visualizer/shaders/shared_uniforms.h"

namespace tessaro::audio_engine::video::bc {
namespace {

// Works out one frame's drawing data on the CPU. prepareFrame advances the clock and any blend,
// updates the audio, then runs the current preset's frame and per-pixel equations and, during a
// blend, the previous preset's after them. mixFrameValues joins the two results, and blurRanges
// turns the joined values into blur limits. The results land in the PreparedFrame, while clock,
// registers and blend state stay in the Renderer for the next frame. Of the two name lists, kMixed
// holds the variables that glide between presets and kSnapped those that switch over in one step.
constexpr std::string_view kMixed[] = {
    "decay", "wave_a", "wave_r", "wave_g",  "wave_b", "wave_x", "wave_y", "wave_mystery", "ob_size",    "ob_r",
    "ob_g",  "ob_b",   "ob_a",   "ib_size", "ib_r",   "ib_g",   "ib_b",   "ib_a",         "mv_x",       "mv_y",
    "mv_dx", "mv_dy",  "mv_l",   "mv_r",    "mv_g",   "mv_b",   "mv_a",   "echo_zoom",    "echo_alpha", "echo_orient",
    "b1n",   "b2n",    "b3n",    "b1x",     "b2x",    "b3x",    "b1ed"};
constexpr std::string_view kSnapped[] = {"wave_dots",     "wave_thick", "additivewave", "wave_brighten",
                                         "darken_center", "gammaadj",   "wrap",         "invert",
                                         "brighten",      "darken",     "solarize"};

}  // namespace

// Starts from a copy of the current values, so a variable in neither list stays as the current
// preset set it. Each preset has its own slot table, so a name is looked up in both, and the
// result uses the current table's slots.
Object Renderer::mixFrameValues(double progress, EquationRunner& current, const Object& currentValues,
                                EquationRunner& previous, const Object& previousValues) {
  // Eases the linear progress in and out: 0 gives 0, 0.25 gives about 0.146, 0.75 about 0.854 and
  // 1 gives 1.
  const double mix = 0.5 - 0.5 * core::jsmath::cos(progress * std::numbers::pi);
  Object mixed = currentValues;
  auto& table = current.preset->variables;
  auto& previousTable = previous.preset->variables;
  for (const auto name : kMixed) {
    const auto slot = table.slotOf(name);
    mixed.set(slot, mix * currentValues.get(slot) + (1 - mix) * previousValues.get(previousTable.slotOf(name)));
  }
  for (const auto name : kSnapped) {
    const auto slot = table.slotOf(name);
    mixed.set(slot, mix < 0.5 ? previousValues.get(previousTable.slotOf(name)) : currentValues.get(slot));
  }
  return mixed;
}

std::pair<std::array<double, 3>, std::array<double, 3>> Renderer::blurRanges(EquationRunner& equations,
                                                                             const Object& values) {
  const auto get = [&](const char* name) { return values.get(equations.preset->variables.slotOf(name)); };
  std::array<double, 3> mins = {get("b1n"), get("b2n"), get("b3n")};
  std::array<double, 3> maxs = {get("b1x"), get("b2x"), get("b3x")};
  // Spreads a range that is inverted or narrower than 0.1 to 0.1 around its midpoint: 0.50 to 0.52
  // becomes 0.46 to 0.56.
  const auto widen = [&](std::size_t i) {
    if (maxs[i] - mins[i] < 0.1) {
      const double c = (mins[i] + maxs[i]) * 0.5;
      mins[i] = c - 0.05;
      maxs[i] = c + 0.05;
    }
  };
  widen(0);
  // Clips each level to the already widened one before it. After a first level of 0 to 0.5, a
  // second of 0.7 to 0.9 clips to minimum 0.7 and maximum 0.5, which widen turns into 0.55 to
  // 0.65.
  for (std::size_t i = 1; i < 3; ++i) {
    maxs[i] = jsmath::min(maxs[i - 1], maxs[i]);
    mins[i] = jsmath::max(mins[i - 1], mins[i]);
    widen(i);
  }
  return {mins, maxs};
}

void Renderer::prepareFrame(std::span<const std::uint8_t> mono, std::span<const std::uint8_t> left,
                            std::span<const std::uint8_t> right, double elapsedSeconds, PreparedFrame& out) {
  out.shaderUpdates.clear();
  // The swap hands each queued shader load to a single frame and leaves the just cleared vector as
  // the new queue.
  std::swap(out.shaderUpdates, pendingShaders);

  time += 1 / fps;
  if (blending) {
    // Progress follows the renderer's own clock. A duration of 0 divides to infinity, which ends
    // the blend here at once, so the mixing below never runs with a progress above 1.
    blendProgress = (time - blendStart) / blendDuration;
    if (blendProgress > 1) blending = false;
  }
  const double newest = timeHistory.back() + elapsedSeconds;
  timeHistory.push_back(newest);
  if (timeHistory.size() > 120) timeHistory.pop_front();
  // Moves fps 7 percent of the way to the rate over the last 120 time stamps at most: from 30 with
  // a measured 60 it becomes 32.1. The next frame's time step uses the result.
  fps = 0.93 * fps + (1 - 0.93) * (static_cast<double>(timeHistory.size()) / (newest - timeHistory.front()));
  frame += 1;

  // Audio goes first, then the band levels, because globalVariables reads the levels just below.
  audio.update(mono, left, right);
  levels.update(fps, frame);

  Object globals = globalVariables(preset->variables);
  Object prevGlobals = globalVariables(prevPreset->variables);
  globals.gmegabuf = runner->gmegabuf;
  prevGlobals.gmegabuf = prevRunner->gmegabuf;
  globals.copyFrom(regValues);
  frameValues = runner->runFrame(globals);
  runPixelEquations(*runner, frameValues, false);
  // Keeps the registers as the last mesh vertex left them, for the shapes and waves below and for
  // the next frame. This has to come before the previous preset's pixel run, which overwrites
  // vertexValues.
  regValues = pick(vertexValues, runner->regSlots);
  globals.copyFrom(regValues);

  if (blending) {
    prevFrameValues = prevRunner->runFrame(prevGlobals);
    runPixelEquations(*prevRunner, prevFrameValues, true);
    mixedValues = mixFrameValues(blendProgress, *runner, frameValues, *prevRunner, prevFrameValues);
  } else {
    mixedValues = frameValues;
  }
  out.blending = blending;
  out.warpUVs = warpUVs;
  out.warpColor = warpColor;
  std::tie(out.blurMins, out.blurMaxs) = blurRanges(*runner, mixedValues);

  if (blending) {
    out.prevWarpInputs = collectShaderInputs(*prevRunner, prevFrameValues, prevRunner->qAfterFrame);
    out.prevWarpInputs.rand_frame = randomVec4(*randomState);
    out.warpInputs = collectShaderInputs(*runner, mixedValues, runner->qAfterFrame);
  } else {
    out.warpInputs = collectShaderInputs(*runner, frameValues, runner->qAfterFrame);
  }
  out.warpInputs.rand_frame = randomVec4(*randomState);

  out.numBlurPasses = numBlurPasses;
  out.blurEdgeDarken = numBlurPasses >= 1 ? frameValues.get(preset->variables.slotOf("b1ed")) : 0;
  motionVectors->prepareDraw(*runner, mixedValues, warpUVs, out.motionVectors);

  const WaveAudio waveAudio{audio.timeArrayL, audio.timeArrayR, &audio};
  const double alpha = blending ? blendProgress : 1;
  // The renderer has four shape objects per preset, so further shapes in the preset are ignored.
  const auto shapeCount = std::min<std::size_t>(preset->shapes.size(), 4);
  for (std::size_t i = 0; i < shapeCount; ++i) {
    shapes[i]->generateShape(alpha, globals, *runner, preset->shapes[i], out.shapes[i]);
  }
  out.shapeCount = static_cast<std::int64_t>(shapeCount);
  // Waves are all or nothing: a preset with two waves still prepares four, with a null wave for
  // indexes 2 and 3.
  out.waveCount = preset->waves.empty() ? 0 : 4;
  for (std::size_t i = 0; i < static_cast<std::size_t>(out.waveCount); ++i) {
    const PresetWave* wave = i < preset->waves.size() ? &preset->waves[i] : nullptr;
    waves[i]->prepareDraw(alpha, waveAudio, globals, *runner, wave, out.waves[i]);
  }
  // Cleared first so that a frame without a blend doesn't keep counts from an earlier use of out.
  out.prevShapeCount = 0;
  out.prevWaveCount = 0;
  if (blending) {
    // Shapes and waves fade linearly, without the easing of mixFrameValues: at progress 0.25 the
    // current ones get 0.25 and the previous ones 0.75.
    const double prevAlpha = 1 - blendProgress;
    const auto prevShapeCount = std::min<std::size_t>(prevPreset->shapes.size(), 4);
    for (std::size_t i = 0; i < prevShapeCount; ++i) {
      prevShapes[i]->generateShape(prevAlpha, prevGlobals, *prevRunner, prevPreset->shapes[i], out.shapes[4 + i]);
    }
    out.prevShapeCount = static_cast<std::int64_t>(prevShapeCount);
    out.prevWaveCount = prevPreset->waves.empty() ? 0 : 4;
    for (std::size_t i = 0; i < static_cast<std::size_t>(out.prevWaveCount); ++i) {
      const PresetWave* wave = i < prevPreset->waves.size() ? &prevPreset->waves[i] : nullptr;
      prevWaves[i]->prepareDraw(prevAlpha, waveAudio, prevGlobals, *prevRunner, wave, out.waves[4 + i]);
    }
  }
  mainWave->prepare(blending, blendProgress, audio.timeArrayL, audio.timeArrayR, *runner, mixedValues, out.mainWave);

  // The current preset's table fits here even during a blend, since mixedValues is laid out in its
  // slots.
  const auto mixed = [&](const char* name) { return mixedValues.get(preset->variables.slotOf(name)); };
  out.darkenCenter = mixed("darken_center");
  out.outerColor = {mixed("ob_r"), mixed("ob_g"), mixed("ob_b"), mixed("ob_a")};
  out.outerSize = mixed("ob_size");
  out.innerColor = {mixed("ib_r"), mixed("ib_g"), mixed("ib_b"), mixed("ib_a")};
  out.innerSize = mixed("ib_size");

  // As in the warp step, the previous preset gets its own unmixed values and the current one the
  // mixed values; each set draws a fresh rand_frame.
  if (blending) {
    out.prevCompInputs = collectShaderInputs(*prevRunner, prevFrameValues, prevRunner->qAfterFrame);
    out.prevCompInputs.rand_frame = randomVec4(*randomState);
    out.prevCompValues = collectCompValues(*prevRunner, prevFrameValues);
    out.compInputs = collectShaderInputs(*runner, mixedValues, runner->qAfterFrame);
  } else {
    out.compInputs = collectShaderInputs(*runner, frameValues, runner->qAfterFrame);
  }
  out.compInputs.rand_frame = randomVec4(*randomState);
  out.compValues = collectCompValues(*runner, blending ? mixedValues : frameValues);
}

}  // namespace tessaro::audio_engine::video::bc
