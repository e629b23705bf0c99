#pragma once
// Cue scores over the units of a beat grid (a beat, or half a beat at a slow tempo) and the unit
// where the track's music starts, from the waveform's beats and melody tracks.
#include <cstdint>
#include <vector>

#include "analysis/vesk/waveform/tempo_map.h"
#include "analysis/vesk/waveform_data.h"

namespace Vesk {

struct CuePointResult {
  std::vector<double> values;  // one score per record, 0 where none was computed
  std::int32_t startBeat = 0;  // the start's record index
};

struct BeatLevelRecord {
  double melody = 0.0;
  double beats = 0.0;
  double beatsPeak = 0.0;
  double combined = 0.0;
};

// Record k stands for unit k - 32 from the grid's reference (the downbeat); 32 silent records
// close the list. Empty without a frame rate or for a track shorter than about 16 units.
CuePointResult findCuePoints(const flow::WaveformData& data, const flow::TempoMap& map);

BeatLevelRecord beatLevels(const flow::WaveformData& data, double t0, double t1);

// A track's level over the window that rises from a to b, is full from b to c and falls from c to d
// (seconds), counting values at or above threshold, as a power mean of that power.
double trackLevel(const flow::WaveformData& data, int track, double a, double b, double c, double d, double threshold, double power);

// High where the music after record j grows against the music before it; records outside the
// list read as zeros.
double cueScore(const std::vector<BeatLevelRecord>& records, std::int64_t j);

// Mean of x[j .. j + n - 1] minus the mean of x[j - n .. j - 1].
double meanContrast(const double* x, int j, int n);

}  // namespace Vesk
