// "MERGE_OUT" closes the spectral chain: it overlap-adds the two inverse-transformed frames of a
// block with the engine's window (or, while the equaliser leaves the spectra as they are, gives
// out the chain's input half a block late) and applies the channel's volume and pan as a ramp.
// "EQ-DELAY" is the dry path: half a block of delay (the spectral chain's latency) with the same
// gains.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/synth/channels/control_handler.h"
#include "engine/synth/engine.h"
#include "engine/synth/graph/synth_mixer.h"
#include "engine/synth/graph/synth_track.h"
#include "engine/synth/kernels/kernel_table.h"
#include "engine/synth/shaders/eq_tracker.h"
#include "engine/synth/shaders/fft_tracker.h"
#include "engine/synth/shaders/merge_tracker.h"
#include "engine/synth/shaders/shader_dispatch.h"

namespace tessaro::audio_engine::synth {
namespace {

MergeTracker& trackerOf(Engine& engine, SynthShaderInfo& shader, TrackLineInfo* input, TrackLineInfo* output) {
  if (!shader.state) {
    auto made = std::make_unique<MergeTracker>(input, output, &engine);
    made->scratch.resize(4 * static_cast<std::size_t>(engine.options.blockSize));
    shader.state = std::move(made);
  }
  return static_cast<MergeTracker&>(*shader.state);
}

struct PanGains {
  double left, right;
};

PanGains panLaw(double gain, double pan) {
  const double p = 2 * pan;
  if (p < 1) return {gain, p * gain};
  if (p > 1) return {(2 - p) * gain, gain};
  return {gain, gain};
}

// The volume the control evaluator gives where no clip plays on the lane, and for any volume at
// or below -50 dB inside a clip.
constexpr double kSilentLane = -144.0;

bool playsThrough(const SynthNote& note, const SynthMixer* mixer) {
  for (const SynthMixer* parent = note.parent; parent != nullptr; parent = parent->parent) {
    if (parent == mixer) return true;
  }
  return false;
}

// Whether a note that plays through the node sounds (from its start to its release) at the
// block's time t and at the next block's, and the earliest start of those sounding at t. A note
// sounding there is unfinished, so the scan starts at the track's first unfinished note.
struct Sounding {
  bool now = false, next = false;
  double since = INFINITY;
};

Sounding soundingAround(const SynthNote& note, const SynthMixer* mixer, double t, double d) {
  Sounding found;
  const SynthTrack& track = *note.track;
  for (std::size_t i = static_cast<std::size_t>(std::max(track.firstActive, 0)); i < track.notes.size(); ++i) {
    const SynthNote& other = *track.notes[i];
    if (other.finished || other.started == 0) continue;
    const double start = other.startResolved, release = other.startResolved + other.duration;
    const bool now = start <= t && t < release, next = start <= t + d && t + d < release;
    if (!now && !next) continue;
    if (&other != &note && !(mixer != nullptr ? playsThrough(other, mixer) : other.parent == note.parent)) continue;
    found.next = found.next || next;
    if (now) {
      found.now = true;
      found.since = std::min(found.since, start);
    }
  }
  return found;
}

// The volumes of two neighbouring blocks (dB) and whether a -144 in them is the lane's silence:
// for the earlier block, when it begins less than half a block after the sound's attack is over
// (a note starts its attack before its clip begins, where the evaluator still gives -144); for
// the later one, when no note sounds there (the evaluator gives a clip's volume for a block past
// its end).
struct BlockPair {
  double earlier, later;
  bool earlierSilent, laterSilent;
};

// The gain where two blocks meet: the mean of their gains, so that a change lands at the
// boundary, a step to silence inside the clip included. Next to the lane's silence it is the
// sounding block's gain: a clip plays at its level up to its first and last frame, whose edges
// the notes' own attack and release shape.
double boundaryGain(const BlockPair& pair) {
  const double first = std::pow(10.0, pair.earlier / 20), second = std::pow(10.0, pair.later / 20);
  if (pair.earlier <= kSilentLane && pair.earlierSilent) return second;
  if (pair.later <= kSilentLane && pair.laterSilent) return first;
  return (first + second) / 2;
}

// `items` frames of a line's buffer from `offset`: a pointer into it when they lie inside, else a
// copy in which what lies outside reads 0.
const float* framesAt(Engine& engine, const float* buffer, std::int64_t offset, std::int32_t items,
                      std::vector<float>& scratch) {
  const std::int64_t floats = 4 * static_cast<std::int64_t>(items);
  if (buffer != nullptr && offset >= 0 && offset + floats <= engine.chunkFloats) return buffer + offset;
  scratch.resize(static_cast<std::size_t>(floats));
  for (std::int64_t i = 0; i < floats; ++i) scratch[i] = engine.sampleAt(buffer, offset + i);
  return scratch.data();
}

// The "FT" and "EQ" of the spectral chain that a "MERGE_OUT" closes: the nodes before it in its
// mixer.
struct SpectralChain {
  const FFTTracker* transform = nullptr;
  const EQTracker* equaliser = nullptr;
};

SpectralChain chainOf(const SynthShaderInfo& shader) {
  SpectralChain chain;
  if (shader.mixer == nullptr) return chain;
  for (const auto& effect : shader.mixer->effects) {
    if (effect->kind == kShaderFft) chain.transform = dynamic_cast<const FFTTracker*>(effect->state.get());
    if (effect->kind == kShaderEq) chain.equaliser = dynamic_cast<const EQTracker*>(effect->state.get());
  }
  return chain;
}

// When the equaliser passed this block's spectra and the previous block's on unchanged, the chain
// gives out its input half a block late: the transforms' own rounding is left out, so that a
// sample at unity gain comes out as it went in.
bool givesOutItsInput(const Engine& engine, const SpectralChain& chain, bool continuous) {
  return continuous && chain.transform != nullptr && chain.equaliser != nullptr &&
         chain.transform->delayedBlock == engine.blockIndex && chain.equaliser->lastBlock == engine.blockIndex &&
         chain.equaliser->unchangedBlocks >= 2;
}

// Both shaders give out their input half a block late, so the block's first frame is what the
// desk played at t - d/2, where the block before meets this one, and its last what it played at
// t + d/2. The volume follows that audio: each end takes the gain where its two blocks meet, so
// that a change lands where the sound it acts on is, not half a block ahead of it.
void applyGainRamp(Engine& engine, MergeTracker& tracker, float* out, const SynthShaderInfo& shader,
                   const SynthNote& note, bool continuous) {
  const ControlHandler* controls = shader.controlsFor(note);
  const double t = engine.time, d = engine.blockDuration;
  const auto control = [&](double at, std::uint32_t number) {
    return controls != nullptr ? controls->valueAt(at, number, NAN) : NAN;
  };
  const double before = control(t - d, 7), current = control(t, 7), after = control(t + d, 7);
  const double panStart = control(t - 0.75 * d, 10), panEnd = control(t + 0.25 * d, 10);

  const Sounding sounding = soundingAround(note, shader.mixer, t, d);
  if (!sounding.now) {
    tracker.soundStart = NAN;
  } else if (!continuous || std::isnan(tracker.soundStart)) {
    tracker.soundStart = sounding.since;
  }
  const double attack = control(t, 73) / 1000;
  const double settled = tracker.soundStart + (std::isnan(attack) ? 0.0 : std::max(attack, 0.0)) + d / 2;
  const auto beforeTheSound = [&](double time) { return !(time >= settled); };

  const PanGains start = panLaw(boundaryGain({before, current, beforeTheSound(t - d), !sounding.now}), panStart);
  const PanGains end = panLaw(boundaryGain({current, after, beforeTheSound(t), !sounding.next}), panEnd);
  const std::int32_t n = engine.options.blockSize;
  float peaks[2];
  kernels().rampStereo(out, n, start.left, start.right, (end.left - start.left) / n, (end.right - start.right) / n,
                       peaks);
  tracker.peakLeft = peaks[0];
  tracker.peakRight = peaks[1];
}

}  // namespace

void shaderMergeOut(Engine& engine, TrackLineInfo* input, TrackLineInfo* output, SynthShaderInfo& shader,
                    SynthNote& note, double sinceStart, double, double) {
  MergeTracker& tracker = trackerOf(engine, shader, input, output);
  tracker.lastBlock = engine.blockIndex;
  float* out = engine.slotPointer(*output);
  const float* buffer = input != nullptr ? engine.lineBuffer(*input) : nullptr;
  if (out == nullptr || buffer == nullptr) return;
  const KernelTable& k = kernels();
  const std::int32_t n = engine.options.blockSize;
  const std::int32_t half = n / 2;
  const double t = engine.time, d = engine.blockDuration;
  const bool continuous = std::fabs(tracker.lastTime + d - t) <= 0.001;
  const SpectralChain chain = chainOf(shader);
  if (givesOutItsInput(engine, chain, continuous)) {
    const float* delayed = chain.transform->delayedInput.data();
    for (std::int32_t j = 0; j < n; ++j) {
      float* item = out + 4 * static_cast<std::int64_t>(j);
      item[0] = delayed[2 * j];
      item[1] = delayed[2 * j + 1];
      item[2] = item[3] = 0.0f;
    }
  } else {
    const float* window = engine.analyser.window.data();
    const float* frame0 = buffer + engine.lineOffset(*input);
    const float* frame1 = frame0 + engine.slotFloats;
    k.scaleItems(out, frame0, window, n);
    k.accumulateScaled(out + 4 * static_cast<std::int64_t>(half), frame1, window, half);
    const float* tail = nullptr;
    if (continuous) {
      // The previous block's frame 1, its second half.
      tail = framesAt(engine, buffer,
                      engine.lineOffsetAt(*input, -1) + engine.slotFloats + 4 * static_cast<std::int64_t>(half), half,
                      tracker.scratch);
    } else {
      tail = frame0;
    }
    k.accumulateComplement(out, tail, window, half);
  }
  tracker.lastTime = t;

  applyGainRamp(engine, tracker, out, shader, note, continuous);

  // The first half block after the note starts holds the frame before it: silence.
  const double frameStep = 1.0 / engine.sampleRateWhole;
  double since = sinceStart;
  for (std::int32_t j = 0; j < n && since < d * 0.5; ++j, since += frameStep) {
    std::fill_n(out + 4 * static_cast<std::int64_t>(j), 4, 0.0f);
  }
}

void shaderEqDelay(Engine& engine, TrackLineInfo* input, TrackLineInfo* output, SynthShaderInfo& shader,
                   SynthNote& note, double, double, double) {
  MergeTracker& tracker = trackerOf(engine, shader, input, output);
  tracker.lastBlock = engine.blockIndex;
  float* out = engine.slotPointer(*output);
  const float* buffer = input != nullptr ? engine.lineBuffer(*input) : nullptr;
  if (out == nullptr || buffer == nullptr) return;
  const KernelTable& k = kernels();
  const std::int32_t n = engine.options.blockSize;
  const std::int32_t half = n / 2;
  const double t = engine.time, d = engine.blockDuration;
  std::vector<float>& scratch = tracker.scratch;
  const bool continuous = std::fabs(tracker.lastTime + d - t) <= 0.001;
  if (continuous) {
    const float* previous = framesAt(engine, buffer, engine.lineOffsetAt(*input, -1) + 4 * static_cast<std::int64_t>(half),
                                     n - half, scratch);
    k.copyFloats(out, previous, 4 * static_cast<std::int64_t>(n - half));
  } else {
    k.zeroFloats(out, 4 * static_cast<std::int64_t>(n - half));
  }
  tracker.lastTime = t;
  k.copyFloats(out + 4 * static_cast<std::int64_t>(n - half), buffer + engine.lineOffset(*input),
               4 * static_cast<std::int64_t>(half));

  applyGainRamp(engine, tracker, out, shader, note, continuous);
}

}  // namespace tessaro::audio_engine::synth
