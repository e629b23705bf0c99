// "EQ": per block and bin, a three-band curve with a movable band, a swept low/high filter with
// resonance, sidechain compression keyed by other channels' spectra, spectral compression with
// blur and loudness weighting, a test comb, and a spectral merge with another channel's spectrum.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/synth/channels/control_handler.h"
#include "engine/synth/engine.h"
#include "engine/synth/kernels/kernel_table.h"
#include "engine/synth/kernels/spectrum_analyser.h"
#include "engine/synth/shaders/blur_array.h"
#include "engine/synth/shaders/eq_tracker.h"
#include "engine/synth/shaders/shader_dispatch.h"

namespace tessaro::audio_engine::synth {
namespace {

namespace js = core::jsmath;

double smooth(double x) { return (3.0 - 2.0 * x) * (x * x); }
double clampUnit(double x) { return std::min(std::max(x, 0.0), 1.0); }
// The share of the old envelope that survives one step of `seconds`: 10 ms steps with a 10 ms
// constant keep exp(-1), about 0.37. A time of 0 or NaN gives 0, so the envelope jumps straight to
// the new level.
double coefficient(double seconds, double ms) { return ms > 0 ? std::exp(-seconds / (ms / 1000)) : 0.0; }

const double kLog20 = std::log(20.0);
const double kLog20000 = std::log(20000.0);
const double kInverseRoot2 = 1 / std::sqrt(2.0);
const double kRoot2 = std::sqrt(2.0);

// Ratio 6 above a soft knee from -3 dB to +3 dB around 1.
double kneeGain(double x) {
  // Written as a negated comparison so that NaN also gets a gain of 1.
  if (!(x > kInverseRoot2)) return 1.0;
  double gain = x > 1 ? std::pow(x, 1.0 / 6) / x : 1.0;
  if (x < kRoot2) {
    // Fades from no reduction to the full ratio across the knee. For x = 1.2, s is about 0.78 and
    // the ratio's gain 0.86, which blends to 0.89; from x = 1.41 on the ratio applies alone, 0.56
    // at x = 2.
    const double s = smooth((x - kInverseRoot2) / (kRoot2 - kInverseRoot2));
    gain = s * gain + (1 - s);
  }
  return gain;
}

double magnitude(const float* pair) {
  return std::sqrt(static_cast<double>(pair[0]) * pair[0] + static_cast<double>(pair[1]) * pair[1]);
}

double panGain(const ControlHandler* controls, double t) {
  if (controls == nullptr) return 1.0;
  const double volume = controls->valueAt(t, 7, 0.0);
  const double v = std::max(0.0, std::pow(10.0, volume / 20));
  const double p = 2 * controls->valueAt(t, 10, 0.5);
  double left = 1.0, right = 1.0;
  if (p < 1) {
    right = std::max(0.0, p);
  } else if (p > 1) {
    left = std::max(0.0, 2 - p);
  }
  // One side stays at 1 whichever way p lies, so the larger of the two is 1 and the result follows
  // the volume: -20 dB gives 0.1.
  const double gain = std::max(left, right) * v;
  return std::isfinite(gain) ? gain : 1.0;
}

}  // namespace

void shaderEq(Engine& engine, TrackLineInfo* input, TrackLineInfo* output, SynthShaderInfo& shader, SynthNote& note,
              double, double, double) {
  const std::int32_t n = engine.options.blockSize;
  const std::int32_t half = n / 2, rest = n - half;
  // The state is made on the first call and downcast without a check afterwards, so nothing else
  // may put another tracker type in this node's state.
  if (!shader.state) shader.state = std::make_unique<EQTracker>(input, output, &engine, 2, n);
  auto& tracker = static_cast<EQTracker&>(*shader.state);
  // After a skipped block (last 7, now 9) or a state reset the envelopes describe sound that is
  // long past, so they start from 0. A lastBlock of -1 counts as no gap.
  if ((tracker.lastBlock != -1 && engine.blockIndex > tracker.lastBlock + 1) || engine.blockIndex == engine.stateResetBlock) {
    for (auto& envelope : tracker.envelopes) std::fill(envelope.begin(), envelope.end(), 0.0f);
  }
  // The run of unchanged blocks is saved before lastBlock is overwritten, then set to 0. An early
  // return or a block that changes the spectra thus ends the run, and a block that changes nothing
  // puts it back plus one further down.
  const std::int64_t unchangedBefore = tracker.lastBlock == engine.blockIndex - 1 ? tracker.unchangedBlocks : 0;
  tracker.unchangedBlocks = 0;
  tracker.lastBlock = engine.blockIndex;
  float* out = engine.slotPointer(*output);
  const float* buffer = input != nullptr ? engine.lineBuffer(*input) : nullptr;
  if (out == nullptr || buffer == nullptr) return;
  const std::int64_t inOffset = engine.lineOffset(*input);
  const float* in = buffer + inOffset;

  const ControlHandler* controls = shader.controlsFor(note);
  const double t = engine.time;
  auto control = [&](std::uint32_t number) { return controls != nullptr ? controls->valueAt(t, number, NAN) : NAN; };
  const double fs = engine.sampleRateWhole;
  const double filterLevel = control(113) * 1.05;
  const double resonanceLow = control(114), resonanceHigh = control(115);
  const double bandFrequency = control(102), bandWidth = control(103), bandLevel = control(104),
               bandSmooth = control(105);
  const double speed = std::fabs(note.playSpeedAt(t));
  // Below a play speed of 0.15 the low band fades with the speed: 0.075 halves it and a standstill
  // mutes it.
  const double lowGain = control(106) * (std::min(speed, 0.15) / 0.15);
  const double midGain = control(107), highGain = control(108);
  const double lowFrequency = control(109), lowWidth = control(110), highFrequency = control(111),
               highWidth = control(112);
  const double testValue = control(170), testDepth = control(171);
  // NaN != 0 is true, so without the isnan test a missing control would switch the feature on.
  const bool testOn = !std::isnan(testValue) && testValue != 0;
  const double compressionValue = control(160);
  const bool compressionOn = !std::isnan(compressionValue) && compressionValue != 0;
  const double exponent = control(161), multiplier = control(162), makeUp = control(163), blur = control(164),
               loudness = control(165);
  const double threshold = std::pow(10.0, control(167) / 20);
  const double blockSeconds = n / fs;
  // Derived from the length of a block because the envelopes advance once per block, not per
  // sample.
  const double attack = coefficient(blockSeconds, control(168)), release = coefficient(blockSeconds, control(169));

  tracker.curve.resize(static_cast<std::size_t>(half));
  // The kernel takes these by position, so their order is part of its interface. Widths are
  // relative to the frequency: a low frequency of 200 with width 0.5 gives the edges 100 and 300.
  const double params[12] = {fs / n,
                             bandFrequency,
                             bandSmooth * bandWidth * bandFrequency,
                             bandWidth * bandFrequency,
                             bandLevel,
                             lowFrequency * (1 - lowWidth),
                             lowFrequency * (1 + lowWidth),
                             highFrequency * (1 - highWidth),
                             highFrequency * (1 + highWidth),
                             lowGain,
                             midGain,
                             highGain};
  const KernelTable& k = kernels();
  k.eqCurve(tracker.curve.data(), half, params);
  if (filterLevel != 0 && !std::isnan(filterLevel)) {
    // The logarithms depend on just the rate and the number of bins, so they are kept until one of
    // these changes.
    if (tracker.sweepRate != fs || tracker.sweepPosition.size() != static_cast<std::size_t>(half)) {
      tracker.sweepPosition.resize(static_cast<std::size_t>(half));
      tracker.sweepSquare.resize(static_cast<std::size_t>(half));
      for (std::int32_t m = 0; m < half; ++m) {
        // Bin 0 gives log(0), hence a place of -infinity. Its distance below is then infinite and
        // its factor 0 for finite resonances, so the filter removes that bin.
        const double x = (std::log(m * fs / n) - kLog20) / (kLog20000 - kLog20);
        tracker.sweepPosition[static_cast<std::size_t>(m)] = x;
        tracker.sweepSquare[static_cast<std::size_t>(m)] = std::pow(clampUnit(x), 2);
      }
      tracker.sweepRate = fs;
    }
    for (std::int32_t m = 0; m < half; ++m) {
      const double x = tracker.sweepPosition[static_cast<std::size_t>(m)];
      const double q = tracker.sweepSquare[static_cast<std::size_t>(m)];
      // Distance from the centre of a pass band that filterLevel slides along the axis. At 0.525
      // the centre is 1.025, so places above 0.475 pass, those below 0.375 are cut and the span
      // between fades; a negative level cuts the highs in the same way.
      const double d = std::fabs(x - 0.5 - filterLevel);
      const double a = clampUnit((d - 0.55) / (0.65 - 0.55));
      // The resonance starts to rise 0.05 before the cut does, which leaves a peak at the edge: at
      // d = 0.55 the cut is still 0 and b is 0.5, so f is 1 plus half the resonance. The square q
      // moves the height from resonanceLow to resonanceHigh as the bin's place goes up.
      const double b = clampUnit((d - 0.5) / (0.65 - 0.55));
      const double f = (1 - smooth(a)) * (smooth(b) * ((1 - q) * resonanceLow + q * resonanceHigh) + 1);
      tracker.curve[m] *= f;
    }
  }

  // Sources: other channels' EQ nodes, read through the snapshot taken before the pass.
  const std::int64_t minimumBlock =
      engine.blockIndex == engine.stateResetBlock ? engine.blockIndex : engine.blockIndex - 1;
  std::vector<EQTracker::Source>& sources = tracker.sources;
  // The entries hold raw pointers into other lines' buffers, so the list is rebuilt for each
  // block; clear keeps its capacity.
  sources.clear();
  for (SynthShaderInfo* side : shader.params.sideInputs) {
    auto* state = dynamic_cast<MixerTracker*>(side->snapshotState);
    // A snapshot from the previous block is still accepted, except on a reset block, where it
    // would bring back sound from before the reset.
    if (state == nullptr || state->inputLine == nullptr || side->snapshotStateBlock < minimumBlock) continue;
    const float* sourceBuffer = engine.lineBuffer(*state->inputLine);
    if (sourceBuffer == nullptr) continue;
    sources.push_back({sourceBuffer, engine.lineOffset(*state->inputLine), panGain(side->params.controls, t)});
  }
  // A threshold of 0 dB is 1 and turns the sidechain off, as does a NaN threshold, which fails the
  // comparison.
  const bool sidechainOn = threshold < 1 && !sources.empty();
  // The floor keeps a threshold of -infinity dB from dividing by 0.
  const double divisor = std::max(threshold, 1e-7);

  // The tracker is built with two frames, so a larger count would index past its gains and
  // envelopes.
  const int frames = std::min(std::max(input->slotsPerBlock, 1), 2);
  for (int c = 0; c < frames; ++c) {
    std::vector<float>& gains = tracker.gains[c];
    if (!sidechainOn && !compressionOn && !testOn) {
      for (std::int32_t m = 0; m < half; ++m) gains[m] = static_cast<float>(tracker.curve[m]);
      continue;
    }
    const float* spectrum = in + static_cast<std::int64_t>(c) * engine.slotFloats;
    if (testOn) {
      tracker.comb.resize(static_cast<std::size_t>(2 * n));
      // The transform below works in this buffer, so the result of the previous frame or block has
      // to go, the imaginary parts included.
      std::fill(tracker.comb.begin(), tracker.comb.end(), 0.0f);
    }
    std::vector<float>& envelope = tracker.envelopes[c];
    for (std::int32_t m = 0; m < half; ++m) {
      double g = 1.0;
      if (sidechainOn) {
        double level = -INFINITY;
        for (const EQTracker::Source& source : sources) {
          const float* bin = source.buffer + source.offset + static_cast<std::int64_t>(c) * engine.slotFloats + 4 * m;
          // A bin is four floats, the left pair and then the right. The louder side counts, scaled
          // by the block size and the source channel's volume, and the loudest source sets the
          // level.
          const double value = Engine::jsMax(magnitude(bin), magnitude(bin + 2)) / n * source.gain;
          level = Engine::jsMax(level, value);
        }
        double e = envelope[m];
        // Rising levels use the attack share and falling ones the release share: from e = 0 to a
        // level of 1 with a share of 0.37, the envelope reaches 0.63 in this block.
        const double kk = level > e ? attack : release;
        e = (1 - kk) * level + kk * e;
        // An envelope that became non-finite starts again from silence.
        if (!std::isfinite(e)) e = 0.0;
        envelope[m] = static_cast<float>(e);
        // The gain depends on how far the envelope is above the threshold: 0.2 against 0.1 is x =
        // 2, about 0.56.
        g = kneeGain(e / divisor);
      }
      if (compressionOn || testOn) {
        const double base = Engine::jsMax(magnitude(spectrum + 4 * m), magnitude(spectrum + 4 * m + 2)) / n;
        const double amount = Engine::jsMin(100.0, std::pow(base, exponent) * multiplier);
        // An amount of 0.25 with a make-up of 2 gives 0.75 x 2 = 1.5 times the sidechain's gain.
        g = g * (1 - amount) * makeUp;
        if (loudness != 0) g = g * (engine.analyser.weights[m] * loudness * 60 + 1);
        // Maps a level on a logarithmic scale to -1..1: 0.001 becomes 0.5, and levels outside 1e-6
        // to 1e-2 are held at the ends, which also keeps the -infinity of an empty bin out of the
        // transform.
        if (testOn) tracker.comb[2 * m] = static_cast<float>(std::clamp(std::log10(base) + 4, -2.0, 2.0) * 0.5);
      }
      gains[m] = static_cast<float>(g * tracker.curve[m]);
    }
    if (testOn) {
      std::vector<float>& comb = tracker.comb;
      double sum = 0.0;
      for (std::int32_t m = 1; m <= half - 3; ++m) sum += comb[2 * m];
      const double mean = sum / (half - 2);
      for (std::int32_t m = 1; m <= half - 3; ++m) comb[2 * m] = static_cast<float>(comb[2 * m] - mean);
      fftInterleaved(engine.analyser, comb.data(), n, -1);
      double best = -1.0, phase = 0.0;
      std::int32_t bestBin = 0;
      for (std::int32_t m = 60; m < half - 20; ++m) {
        const double value = std::hypot(comb[2 * m], comb[2 * m + 1]);
        // The factor 0.999 lets a later bin win a near tie. With 80 or fewer bins in the half
        // spectrum the loop does not run, and bestBin 0 gives one flat gain below.
        if (value > 0.999 * best) {
          best = value;
          bestBin = m;
          // The real part goes first, so the angle is a phase for a sine, which is what the loop
          // below uses.
          phase = std::atan2(comb[2 * m], comb[2 * m + 1]);
        }
      }
      for (std::int32_t m = 0; m < half; ++m) {
        const double wave = js::sin(2 * std::numbers::pi * m * bestBin / n + phase) * 0.5 + 0.5;
        // Replaces the gains worked out above, which the test needed just for the levels in comb.
        // The fourth power narrows the peaks: a depth of 1 swings between 2 and 4, and one of 6
        // reaches the limit of 14.
        gains[m] = static_cast<float>(std::clamp(std::pow(wave, 4) * 2 * testDepth + 2, 0.0, 14.0));
      }
    }
    if (compressionOn) {
      const double rounded = jsmath::round(blur);
      const auto radius = static_cast<std::int32_t>(static_cast<std::uint32_t>(jsmath::toUint32(rounded)));
      // Runs after the test comb and so smooths that too. It has to come before the check for
      // unchanged gains, which must see the final values.
      blurArray(gains.data(), n, radius, tracker.blur);
    }
  }

  // The first source, for merging.
  const MixerTracker* mergeSource = nullptr;
  if (!shader.params.sideInputs.empty()) {
    mergeSource = dynamic_cast<const MixerTracker*>(shader.params.sideInputs.front()->snapshotState);
    if (mergeSource != nullptr && mergeSource->inputLine == nullptr) mergeSource = nullptr;
  }
  const double merge = mergeSource != nullptr ? control(166) : 0.0;
  const float* mergeBuffer = mergeSource != nullptr ? engine.lineBuffer(*mergeSource->inputLine) : nullptr;
  const bool merging = mergeBuffer != nullptr && merge != 0 && !std::isnan(merge);
  bool unchanged = !merging && frames == 2;
  for (int c = 0; c < frames && unchanged; ++c) {
    const std::vector<float>& gains = tracker.gains[c];
    // Exact equality is meant: "MERGE_OUT" gives out the untouched input after two such blocks in
    // a row, so a gain merely close to 1 must not count.
    unchanged = std::all_of(gains.begin(), gains.begin() + half, [](float gain) { return gain == 1.0f; });
  }
  if (unchanged) tracker.unchangedBlocks = unchangedBefore + 1;
  for (int c = 0; c < frames; ++c) {
    const float* spectrum = in + static_cast<std::int64_t>(c) * engine.slotFloats;
    float* target = out + static_cast<std::int64_t>(c) * engine.slotFloats;
    const std::vector<float>& gains = tracker.gains[c];
    if (merging) {
      const double centred = merge - 0.5;
      const double sign = centred > 0 ? 1.0 : centred < 0 ? -1.0 : centred;
      // The phase changes over much faster than the size does: a merge of 0.5 gives p = 0.5, but
      // 0.4 already gives about 0.03 and 0.6 about 0.97.
      const double p = std::pow(std::fabs(centred), 0.33) * sign + 0.5;
      const std::int64_t sourceOffset = engine.lineOffset(*mergeSource->inputLine) + static_cast<std::int64_t>(c) * engine.slotFloats;
      for (std::int32_t m = 0; m < half; ++m) {
        const float* own = spectrum + 4 * m;
        const double gain = gains[m];
        for (int side = 0; side < 2; ++side) {
          const double a = own[2 * side], b = own[2 * side + 1];
          const double e = engine.sampleAt(mergeBuffer, sourceOffset + 4 * m + 2 * side);
          const double f = engine.sampleAt(mergeBuffer, sourceOffset + 4 * m + 2 * side + 1);
          const double size = (1 - merge) * std::sqrt(a * a + b * b) + merge * std::sqrt(e * e + f * f);
          // The angle is taken with the first component as the sine, matching the sin and cos
          // written back below. With merge 0.5, own (0, 1) and source (1, 0) give size 1 and angle
          // pi/4, so both components are 0.707 times the gain.
          const double angle = (1 - p) * std::atan2(a, b) + p * std::atan2(e, f);
          target[4 * m + 2 * side] = static_cast<float>(js::sin(angle) * size * gain);
          target[4 * m + 2 * side + 1] = static_cast<float>(js::cos(angle) * size * gain);
        }
      }
      // Merging fills the lower half of the bins, so the rest is cleared of whatever the slot held
      // before.
      k.zeroFloats(target + 4 * static_cast<std::int64_t>(half), 4 * static_cast<std::int64_t>(rest));
    } else {
      k.scaleItems(target, spectrum, gains.data(), half);
      k.scaleItemsReversed(target + 4 * static_cast<std::int64_t>(half), spectrum + 4 * static_cast<std::int64_t>(half),
                           gains.data(), rest);
    }
  }
}

}  // namespace tessaro::audio_engine::synth
