#pragma once
// One modulator of a rack: its parameters (atomic cells, so that a client may also set them) and the
// running state of its kind's value function. The modulator set drives it.
#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "effects/presets/preset_spec.h"

namespace tso {

struct PatternRun {
  std::int32_t firstStep = 0;
  std::int32_t stepCount = 0;
  float level = 0.0f;
};

// Seeded noise in [0, 1): the same cycle index and seed always give the same value.
float unitNoise(std::int64_t k, std::uint32_t seed);
// 1 for u <= 0, 0 for u >= 1, an exponential fall in between.
double decayShape(double u);
std::int64_t floorDiv(std::int64_t a, std::int64_t b);

class Modulator {
 public:
  static constexpr int kMaxParams = 16;

  explicit Modulator(ModulatorSpec spec);
  Modulator(const Modulator&) = delete;
  Modulator& operator=(const Modulator&) = delete;

  const ModulatorSpec& spec() const { return spec_; }
  ModulatorKind kind() const { return spec_.kind; }
  int paramIndex(std::string_view name) const;
  // Ignored outside the kind's table or for a NaN; clamped to the row's range.
  void setParam(int index, float value);
  float param(int index) const;
  std::atomic<float>* paramCell(int index);
  bool ownsCell(const std::atomic<float>* cell) const;
  bool isBeatSynced() const;
  const std::vector<PatternRun>& runs() const { return runs_; }

 private:
  friend class ModulatorSet;

  struct Clock {
    double sampleRate;
    double tempo;
    double beatsPerSample;
  };

  void resetState();
  float value(std::int64_t position, double beat, const Clock& clock);
  // What `samples` values in a row do to a free phase (of an "lfo" or a free-running "drift"),
  // without the values; the values of the other kinds depend on the position and the beat alone, but
  // for the cycle of a cycling ramp, which advanceCycle follows beat by beat.
  void advanceFreePhase(int samples, const Clock& clock);
  bool cyclesOnTheBeat() const;
  void advanceCycle(double beat);
  // What is heard of smoothed value y at one sample: a cross-fade that starts here takes its jump
  // from the last output, and the jump fades out over crossfadeLength samples; the smoother itself
  // keeps following the value.
  float heard(float y, bool startCrossfade, std::int32_t crossfadeLength);
  float lfoValue(double phase) const;
  float rampValue(std::int64_t position, double beat, const Clock& clock);
  float driftValue(double beat, const Clock& clock);
  float patternValue(double beat, const Clock& clock);
  void buildRuns();

  ModulatorSpec spec_;
  std::array<std::atomic<float>, kMaxParams> params_;
  std::vector<PatternRun> runs_;
  std::vector<std::int32_t> stepToRun_;

  std::int32_t controlSlot_ = -1;
  bool armed_ = false;
  std::int64_t triggerPosition_ = 0;
  bool riseSeen_ = false;
  bool wasAbove_ = false;
  bool cycleInitialised_ = false;
  double cycleStart_ = 0.0;
  double nextCycleStart_ = 0.0;
  double freePhase_ = 0.0;
  bool smootherInitialised_ = false;
  float smoother_ = 0.0f;
  bool depthInitialised_ = false;
  float previousDepth_ = 0.0f;
  float lastOutput_ = 0.0f;
  float jump_ = 0.0f;
  std::int32_t crossfadeLeft_ = 0;
  // The noise of the current drift cycle and the one before, kept while the cycle and seed stay.
  bool driftCacheValid_ = false;
  std::int64_t driftCacheCycle_ = 0;
  std::uint32_t driftCacheSeed_ = 0;
  float driftCacheNoise_ = 0.0f;
  float driftCachePrevious_ = 0.0f;
  bool patternCacheValid_ = false;
  std::int64_t patternCacheRun_ = 0;
  float patternCacheLevel_ = 0.0f;
  std::array<float, 16> patternSignature_{};
};

}  // namespace tso
