#pragma once
// The beat grid of the Vesk features: beat times with tempo and duration, conversions between
// seconds and fractional beat positions, and its refinement against the waveform feature tracks
// (tempo re-fit, extension back to the track's start, choice of the start beat).
#include <cstdint>
#include <vector>

#include "analysis/vesk/waveform_data.h"

namespace Vesk::flow {

class TempoMap {
 public:
  TempoMap() = default;
  // A bpm far from the list's own tempo thins the list (every other beat) or fills it (midpoints)
  // by powers of two until they agree.
  TempoMap(std::vector<double> beatTimes, double bpm, double duration);

  const std::vector<double>& beatTimes() const noexcept { return beatTimes_; }
  double bpm() const noexcept { return bpm_; }
  double duration() const noexcept { return duration_; }
  double referenceTime() const noexcept { return referenceTime_; }
  double referenceBeat() const noexcept { return referenceBeat_; }
  double beatPeriod() const noexcept { return beatPeriod_; }
  double lastIndex() const noexcept { return lastIndex_; }
  bool isSlowTempo() const noexcept { return bpm_ > 0.0 && bpm_ < 100.0; }

  // Fractional beat position of a time. Mode 1 extrapolates past the ends with the mean period,
  // mode 0 with the first or last interval.
  double beatAt(double time, int mode) const;
  // The time of position beat / divisor + referenceBeat.
  double timeAtBeat(double beat, double divisor, int mode) const;
  double beatsFromReference(double time, double scale, int mode) const;
  void setReference(double time);

  // Beats laid back at the grid's spacing until the track's start.
  void extendToStart(TempoMap& out) const;
  // The grid re-started at the start beat found in the waveform's tracks; false (out untouched) when
  // that beat is below -1 or leaves fewer than two beats.
  bool alignToStartBeat(TempoMap& out, const WaveformData& data) const;
  // Re-fit, extension and alignment in turn; always true.
  bool refineWithWaveform(TempoMap& out, const WaveformData& data) const;

 private:
  std::vector<double> beatTimes_;
  double bpm_ = 0.0;
  double duration_ = 0.0;
  double referenceTime_ = 0.0;
  double referenceBeat_ = 0.0;
  double beatPeriod_ = 0.0;
  double lastBeatTime_ = 0.0;
  double lastIndex_ = 0.0;
  mutable std::int64_t cursor_ = 0;  // where the last lookup ended; a search hint only
};

// bpm moved by octaves into [low, high] (low lowered to high / 2 when the range is narrower than an
// octave); unchanged unless 0 < low < high.
double foldTempo(double bpm, double low, double high);

// Catmull-Rom upsampling of a 16-bit envelope, clamped to 0 .. 32767; a factor below 2 copies.
std::vector<std::int16_t> upsampleEnvelope(const std::vector<std::int16_t>& values, int factor);

// Melody track values between two beat positions per second.
double meanMelodyBetween(const TempoMap& map, const WaveformData& data, double fromBeat, double toBeat);

// The whole beat where the music starts: the first strong beats-track peak in the first 20 s that
// lies on the grid, moved earlier while the melody before it is already full; otherwise the first
// beat that follows a silent melody opening.
double findStartBeat(const TempoMap& map, const WaveformData& data);

}  // namespace Vesk::flow
