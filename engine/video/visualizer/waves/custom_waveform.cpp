/*
 * Turns audio into the vertices of one wave slot and draws them. Each frame prepareDraw calls
 * generateWaveform, which runs the frame equations, fills left_ and right_ with smoothed and
 * scaled samples, and lets runPoint turn each sample pair into a position and a colour.
 * prepareDraw then hands the raw points or the smoothed line to a WaveDrawData, and draw works
 * from that record, the GL handles and the texture sizes. runPoint depends on the count, slots and
 * base colour that generateWaveform stores in members, so these must be set before the first point
 * runs.
 */
#include "engine/video/visualizer/waves/custom_waveform.h"

#include <cmath>
#include <limits>
#include <string>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/video/presets/equations/program.h"
#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/shaders/shader_text.h"
#include "engine/video/visualizer/waves/wave_points.h"

namespace tessaro::audio_engine::video::bc {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kChunk = 64;

// thickOffset shifts the whole shape, so thick lines can be drawn by repeating the draw call
// without uploading new vertices.
const char* const kVertex =
    "#version 300 es\nuniform float uSize;\nuniform vec2 thickOffset;\nin vec3 aPos;\nin vec4 aColor;\n"
    "out vec4 vColor;\nvoid main(void) {\nvColor = aColor;\ngl_PointSize = uSize;\n"
    "gl_Position = vec4(aPos + vec3(thickOffset, 0.0), 1.0);\n}\n";
const char* const kFragment =
    "#version 300 es\nprecision @PRECISION@ float;\nprecision highp int;\nprecision mediump sampler2D;\n"
    "in vec4 vColor;\nout vec4 fragColor;\nvoid main(void) {\nfragColor = vColor;\n}\n";

bool notZero(double value) { return value != 0; }  // NaN counts as not 0

// An index outside the span gives NaN, so the callers can pass computed positions without a range
// check of their own.
template <typename T>
double readAt(std::span<const T> values, double index) {
  return jsmath::isIndexBelow(index, values.size()) ? static_cast<double>(values[static_cast<std::size_t>(index)])
                                                    : kNaN;
}

}  // namespace

// The sample and point arrays have room for 512 entries, the cap put on the "samples" variable.
// The smoothed line has a point between each pair as well, hence 2 * 512 - 1 = 1023. The NaN
// members have no value until a wave has been generated.
CustomWaveform::CustomWaveform(int slot, RendererHost& host, const RendererSizes& sizes, EquationsPool& pool)
    : slot_(slot),
      host_(host),
      pool_(pool),
      texsizeX_(sizes.texsizeX),
      texsizeY_(sizes.texsizeY),
      aspectx_(sizes.aspectx),
      aspecty_(sizes.aspecty),
      invAspectx_(1 / sizes.aspectx),
      invAspecty_(1 / sizes.aspecty),
      left_(512, 0.0f),
      right_(512, 0.0f),
      positions_(512 * 3, 0.0f),
      colors_(512 * 4, 0.0f),
      smoothedPositions_(1023 * 3, 0.0f),
      smoothedColors_(1023 * 4, 0.0f),
      count_(kNaN),
      usedots_(kNaN),
      thick_(kNaN),
      additive_(kNaN) {
  const auto& gl = host_.gl();
  positionBuffer_ = host_.createBuffer();
  colorBuffer_ = host_.createBuffer();
  program_ = host_.cachedProgram(kVertex, fillTemplate(kFragment, host_.fragmentPrecision(), "", ""));
  aPos_ = gl.glGetAttribLocation(program_, "aPos");
  aColor_ = gl.glGetAttribLocation(program_, "aColor");
  uSize_ = gl.glGetUniformLocation(program_, "uSize");
  thickOffset_ = gl.glGetUniformLocation(program_, "thickOffset");
}

// Computes point j into its own elements of positions_ and colors_, so calls for different points
// can run at the same time as long as each thread has its own v. The nine variables set here start
// afresh for each point; others in v carry over to the next call that uses the same v.
void CustomWaveform::runPoint(double j, Object& v, const PresetWave& wave, RunContext& context, double alphaScale) {
  const double l = readFloatAt(left_, j);
  const double r = readFloatAt(right_, j);
  // Runs from 0 at the first point to 1 at the last, so count_ must already be the count of this
  // frame.
  v.set(sampleSlot_, j / (count_ - 1));
  v.set(value1Slot_, l);
  v.set(value2Slot_, r);
  v.set(xSlot_, l + 0.5);
  v.set(ySlot_, r + 0.5);
  v.set(rSlot_, r_);
  v.set(gSlot_, g_);
  v.set(bSlot_, b_);
  v.set(aSlot_, a_);
  if (wave.pointProgram) wave.pointProgram->run(v, context);
  // The equations work in 0 to 1 with y downwards, while clip space runs from -1 to 1 with y
  // upwards: x = 0.75 becomes 0.5 and y = 0.75 becomes -0.5, before the aspect correction.
  writeFloatAt(positions_, j * 3, (2 * v.get(xSlot_) - 1) * invAspectx_);
  writeFloatAt(positions_, j * 3 + 1, (1 - 2 * v.get(ySlot_)) * invAspecty_);
  writeFloatAt(positions_, j * 3 + 2, 0);
  writeFloatAt(colors_, j * 4, v.get(rSlot_));
  writeFloatAt(colors_, j * 4 + 1, v.get(gSlot_));
  writeFloatAt(colors_, j * 4 + 2, v.get(bSlot_));
  writeFloatAt(colors_, j * 4 + 3, v.get(aSlot_) * alphaScale);
}

bool CustomWaveform::generateWaveform(const WaveAudio& audio, const Object& globals, EquationRunner& runner,
                                      const PresetWave& wave, double alphaScale) {
  if (!wave.enabled || audio.timeArrayL.empty()) return false;
  const auto slot = static_cast<std::size_t>(slot_);
  auto& table = runner.preset->variables;
  // The variables are rebuilt from an empty object each frame. What a wave keeps from one frame to
  // the next goes through runner.waveUser, which is written back after the last point.
  vars_ = Object();
  vars_.copyFrom(runner.waveInit[slot]);
  vars_.copyFrom(runner.waveUser[slot]);
  vars_.copyFrom(runner.qAfterFrame);
  vars_.copyFrom(runner.waveT[slot]);
  vars_.copyFrom(globals);
  // The frame program is called without a test, so an enabled wave must have one; the point
  // program may be null.
  wave.frameProgram->run(vars_, runner.runContext);

  const auto get = [&](const char* name) { return vars_.get(table.slotOf(name)); };
  const auto samplesSlot = static_cast<std::size_t>(table.slotOf("samples"));
  // An unset "samples" means 512, whereas one explicitly set to 0 stays 0 and ends in the test
  // below.
  const bool samplesDefined = samplesSlot < vars_.size() && vars_.isSet[samplesSlot];
  double n = std::floor(jsmath::min(samplesDefined ? vars_.values[samplesSlot] : 512, 512));
  const double sep = std::floor(get("sep"));
  const double scaling = get("scaling");
  const double spectrum = get("spectrum");
  const double smoothing = get("smoothing");
  // This is the preset's base value; the value that the equations leave is read into usedots_
  // after the points have run.
  const double usedotsBase = findBaseValue(wave.baseVals, "usedots");
  // Taken now, after the frame equations and before the point equations overwrite the same
  // variables, because runPoint resets each point to this colour.
  r_ = get("r");
  g_ = get("g");
  b_ = get("b");
  a_ = get("a");
  const double waveScale = findBaseValue(runner.preset->baseVals, "wave_scale");
  n -= sep;
  // A line needs two points, while a single one is enough for dots. The negated form also turns
  // away a NaN count, and count_ then keeps its earlier value.
  if (!(n >= 2 || (n >= 1 && notZero(usedotsBase)))) return false;
  count_ = n;

  std::span<const float> spectrumL, spectrumR;
  double scale, step, leftStart = 0, rightStart = 0;
  const bool fromSpectrum = notZero(spectrum);
  if (fromSpectrum) {
    spectrumL = audio.analysis->spectrumL();
    spectrumR = audio.analysis->spectrumR();
    scale = scaling * 0.15 * waveScale;
    // Spreads the points over the bins that sep leaves: 240 points with sep = 32 give a step of
    // 480 / 240 = 2.
    step = (512 - sep) / n;
  } else {
    scale = scaling * 0.004 * waveScale;
    step = 1;
    // Centres the window and moves the channels apart by sep: with 512 samples and sep = 32, n is
    // 480 and c is 16, so left starts at 0 and right at 32, ending at sample 511.
    const double c = (512 - n) * 0.5;
    leftStart = std::floor(c - sep * 0.5);
    rightStart = std::floor(c + sep * 0.5);
  }
  const auto left = [&](double i) { return fromSpectrum ? readAt(spectrumL, i) : readAt(audio.timeArrayL, i); };
  const auto right = [&](double i) { return fromSpectrum ? readAt(spectrumR, i) : readAt(audio.timeArrayR, i); };
  // smoothing = 0 gives mix = 0 and leaves the samples as they are; smoothing = 1 gives about
  // 0.99, so each point follows its neighbour closely.
  const double mix = core::jsmath::pow(smoothing * 0.98, 0.5);
  const double keep = 1 - mix;
  writeFloatAt(left_, 0, left(leftStart));
  writeFloatAt(right_, 0, right(rightStart));
  // Each value builds on the one just smoothed before it, so the loop has to run upwards.
  for (double u = 1; u < n; ++u) {
    writeFloatAt(left_, u, readFloatAt(left_, u - 1) * mix + left(std::floor(u * step + leftStart)) * keep);
    writeFloatAt(right_, u, readFloatAt(right_, u - 1) * mix + right(std::floor(u * step + rightStart)) * keep);
  }
  // The same filter run backwards offsets the delay of the forward pass, which would otherwise
  // drag peaks towards higher indices.
  for (double t = n - 2; t >= 0; --t) {
    writeFloatAt(left_, t, readFloatAt(left_, t + 1) * mix + readFloatAt(left_, t) * keep);
    writeFloatAt(right_, t, readFloatAt(right_, t + 1) * mix + readFloatAt(right_, t) * keep);
  }
  for (double u = 0; u < n; ++u) {
    writeFloatAt(left_, u, readFloatAt(left_, u) * scale);
    writeFloatAt(right_, u, readFloatAt(right_, u) * scale);
  }

  // Looked up once per frame so that runPoint can reach its variables by number instead of by name
  // for each point.
  sampleSlot_ = table.slotOf("sample");
  value1Slot_ = table.slotOf("value1");
  value2Slot_ = table.slotOf("value2");
  xSlot_ = table.slotOf("x");
  ySlot_ = table.slotOf("y");
  rSlot_ = table.slotOf("r");
  gSlot_ = table.slotOf("g");
  bSlot_ = table.slotOf("b");
  aSlot_ = table.slotOf("a");
  bool parallel = false;
  // Parallel work needs workers, a point program and more than 64 points, and then the program
  // itself must allow it. That last answer is kept per program, so the check is not repeated each
  // frame.
  if (pool_.workerCount() > 0 && wave.pointProgram && std::isfinite(n) && n > 64) {
    auto found = parallelSafe_.find(wave.pointProgram);
    if (found == parallelSafe_.end()) {
      // These are the nine variables that runPoint sets before each run, so reading them does not
      // tie a point to the one before. Keep this list in step with runPoint.
      const std::int32_t inputs[] = {sampleSlot_, value1Slot_, value2Slot_, xSlot_, ySlot_,
                                     rSlot_,      gSlot_,      bSlot_,      aSlot_};
      found = parallelSafe_.emplace(wave.pointProgram, wave.pointProgram->isParallelSafe(inputs)).first;
    }
    parallel = found->second;
  }
  if (parallel) {
    // The last point is held back: with n = 480 the pool gets points 0 to 478, and point 479 runs
    // below.
    const double m = std::ceil(n) - 1;
    pool_.parallelFor(static_cast<std::uint64_t>(m), kChunk, [&](std::uint64_t begin, std::uint64_t end) {
      // Each range has its own copy of the variables, so the points in it do not write to those of
      // another range.
      Object v = vars_;
      for (auto j = begin; j < end && !pool_.aborted(); ++j) {
        runPoint(static_cast<double>(j), v, wave, runner.runContext, alphaScale);
      }
    });
    // Running the last point on vars_ itself leaves its results there for the user variables and
    // draw flags read below.
    runPoint(m, vars_, wave, runner.runContext, alphaScale);
  } else {
    // One object serves all points in rising order, so a variable set by one point is visible to
    // the next.
    for (double j = 0; j < n; ++j) runPoint(j, vars_, wave, runner.runContext, alphaScale);
  }
  runner.waveUser[slot] = pick(vars_, runner.waveUserSlots[slot]);
  usedots_ = get("usedots");
  thick_ = get("thick");
  additive_ = get("additive");
  if (usedotsBase == 0) smoothWavePoints(positions_, smoothedPositions_, n, false, &colors_, &smoothedColors_);
  return true;
}

// When nothing is drawn, the other fields of `out` are left as they were, so `drawn` has to be
// tested first.
void CustomWaveform::prepareDraw(double alphaScale, const WaveAudio& audio, const Object& globals,
                                 EquationRunner& runner, const PresetWave* wave, WaveDrawData& out) {
  out.drawn = wave && generateWaveform(audio, globals, runner, *wave, alphaScale);
  if (!out.drawn) return;
  out.usedots = notZero(usedots_);
  out.thick = notZero(thick_);
  out.additive = notZero(additive_);
  if (out.usedots) {
    out.positions = positions_;
    out.colors = colors_;
    out.pointCount = count_;
  } else {
    out.positions = smoothedPositions_;
    out.colors = smoothedColors_;
    // The smoothed line adds a point between neighbours: 480 points become 959.
    out.pointCount = 2 * count_ - 1;
  }
}

void CustomWaveform::draw(const WaveDrawData& data) {
  if (!data.drawn) return;
  const auto& gl = host_.gl();
  gl.glUseProgram(program_);
  const auto attribute = [&](GLuint buffer, GLint location, GLint components, const std::vector<float>& values) {
    gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(values.size() * sizeof(float)), values.data(),
                    GL_STATIC_DRAW);
    // A negative location means that the linked program has no such active attribute, so there is
    // nothing to point at the buffer.
    if (location < 0) return;
    // The attribute takes its data from the buffer bound to GL_ARRAY_BUFFER at this moment, hence
    // the bind above for each array.
    gl.glVertexAttribPointer(static_cast<GLuint>(location), components, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl.glEnableVertexAttribArray(static_cast<GLuint>(location));
  };
  attribute(positionBuffer_, aPos_, 3, data.positions);
  attribute(colorBuffer_, aColor_, 4, data.colors);
  int passes = 1;
  if (data.usedots) {
    // Thick dots grow in size and need one pass, giving sizes from 1 to 3, whereas thick lines are
    // drawn four times with small shifts.
    host_.uniform1f(uSize_, 1 + (data.thick ? 1 : 0) + (texsizeX_ >= 1024 ? 1 : 0));
  } else {
    host_.uniform1f(uSize_, 1);
    passes = data.thick ? 4 : 1;
  }
  gl.glBlendFunc(GL_SRC_ALPHA, data.additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
  // Clip space is 2 units wide, so 2 / texsizeX_ is one pixel; the four passes cover a block of
  // two by two pixels.
  const double offsets[4][2] = {{0, 0}, {2 / texsizeX_, 0}, {0, 2 / texsizeY_}, {2 / texsizeX_, 2 / texsizeY_}};
  // Never more vertices than the uploaded arrays hold.
  const auto vertices =
      std::min<std::int64_t>(jsmath::toUint32(data.pointCount), static_cast<std::int64_t>(data.positions.size() / 3));
  for (int pass = 0; pass < passes; ++pass) {
    host_.uniform2f(thickOffset_, offsets[pass][0], offsets[pass][1]);
    gl.glDrawArrays(data.usedots ? GL_POINTS : GL_LINE_STRIP, 0, static_cast<GLsizei>(vertices));
  }
}

}  // namespace tessaro::audio_engine::video::bc
