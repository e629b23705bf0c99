#pragma once
// Re-estimates a grid's tempo and phase from the waveform's beats track and lays a new, evenly
// spaced grid: an autocorrelation tempo estimate reconciled with the grid's own tempo, then a coarse
// to fine search of period and phase.
#include <vector>

#include "analysis/vesk/waveform/tempo_map.h"
#include "analysis/vesk/waveform_data.h"

namespace Vesk::flow {

// On success replaces work with the regenerated grid; false (work untouched) without a frame rate,
// for a non-increasing or wandering beat list, or for an implausible estimate of a plausible grid.
bool refitTempo(const TempoMap& map, TempoMap& work, const WaveformData& data);

// Tempo in BPM of a series of one value per hop audio frames: -1 for an empty series, 0 without a
// tempo peak.
double estimateTempo(const std::vector<double>& series, int hop, int sampleRate);

// The series' squared values near the grid positions phase * period + k * period, each Hann
// weighted over +-1 / (2 width) of a period.
double gridEnergy(const std::vector<double>& series, double period, double phase, double width, std::vector<double>& scratch);

double medianOf(std::vector<double> values);

// Catmull-Rom upsampling in double; a factor of 1 or less copies.
std::vector<double> upsampleCubic(const std::vector<double>& values, int factor);

}  // namespace Vesk::flow
