#pragma once
// Pattern lengths and tempos that the scratch renderer and the scratch job share.
#include <optional>

#include "engine/scratch/patterns/pattern.h"
#include "engine/scratch/rendering/scratch_options.h"

namespace tessaro::audio_engine::scratch {

// The template's 0.344739 s at 120 beats per minute.
inline constexpr double kNaturalBeatLength = 0.689478;

// max(1, beatCount) x the beat length (when set, finite and above 0, else 1).
double patternBeats(const Pattern& pattern, const std::optional<double>& beatLength);
// Of T, T / 2 and 2 T the one nearest 120 (a later one only when strictly nearer); T itself when
// it is not a positive number.
double foldTempo(double tempo);
bool isProfessional(const std::optional<int>& profile);
// 120 for the professional profile, else the folded tempo.
double patternTempo(const std::optional<int>& profile, double tempo);
bool isNaturalLength(const std::optional<double>& beatLength);
// Seconds of output before an end-aligned pattern starts.
double patternLeadIn(const Pattern& pattern, const ScratchOptions& options);

}  // namespace tessaro::audio_engine::scratch
