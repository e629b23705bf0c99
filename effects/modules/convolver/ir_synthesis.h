#pragma once
// The built-in impulse responses ("hall", "room", "burst"): noise shaped in the frequency domain,
// frame by frame, with band gains and band decay times, an onset and a decay envelope, early
// reflections and a fade-out; then normalised. Deterministic: the same request always gives the
// same samples bit for bit.
#include <cstdint>
#include <span>
#include <string_view>

#include "effects/modules/convolver/generated_ir.h"

namespace juce::dsp {
class FFT;
}

namespace tso::convolver {

struct IrPreset {
  std::string_view name;
  double baseLengthSeconds;
  double decaySeconds;
  double buildUpSeconds;
  float bandGainDb[10];
  float bandDecayScale[10];
  double earlyStartSeconds;
  double earlyEndSeconds;
  std::int32_t earlyCount;
  float earlyLevel;
  std::uint64_t seedLeft;
  std::uint64_t seedRight;
};

// Index = source 0..2 (hall, room, burst); a lookup clamps the index.
const IrPreset& irPreset(int source);

// The published SplitMix64 generator: advances the state and returns its output.
std::uint64_t splitMix64(std::uint64_t& state);
double uniform01(std::uint64_t& state);

// Linear in octaves between the ten bands 31.25 Hz .. 16 kHz.
float bandValue(const float table[10], double hz);

int presetLengthSamples(int source, double length, double rate);

// A process-wide FFT of 2^order points (order clamped to 1..31), made on first use.
const juce::dsp::FFT& sharedFft(int order);

// Answers true when a long build should stop early (the worker is stopping); may be null.
using StopRequested = bool (*)(const void* context);
struct StopCheck {
  StopRequested requested = nullptr;
  const void* context = nullptr;
  bool operator()() const { return requested != nullptr && requested(context); }
};

// Fills `out` with one channel of a preset at the length multiplier (clamped) and the rate.
// False when the stop check fired (the channel is then incomplete).
bool synthesiseChannel(const IrPreset& preset, double length, double rate, std::uint64_t seed, std::span<float> out,
                       const StopCheck& stop = {});

struct SpectrumMeasure {
  double bandMeanSquare = 0.0;  // over the bins from 707.1 to 1414.2 Hz
  double peak = 0.0;
};
SpectrumMeasure measureSpectrum(std::span<const float> x, double rate);

// Scales both channels to a mean square of 1 in the 1 kHz octave (when `floor` is exceeded) and
// sets feedbackGain from the largest magnitude.
void normalise(GeneratedIr& ir, double floor);

// A built-in impulse response; `aborted` is set (and the result unusable) when the stop check fired.
GeneratedIr generateIr(int source, double length, double rate, const StopCheck& stop = {}, bool* aborted = nullptr);

}  // namespace tso::convolver
