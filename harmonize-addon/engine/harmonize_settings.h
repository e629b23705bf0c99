#pragma once
#include <cstdint>

#include "harmonize-addon/engine/music/bpm_score_settings.h"
#include "harmonize-addon/engine/settings_codes.h"

namespace tso::harmonize {

// Settings of the main search and of scoring and polishing given orders.
struct HarmonizeSettings {
  double timeLimit = 5000.0;  // milliseconds
  double priority = 0.5;      // 0 favours tempo, 1 favours key
  std::int32_t tempoFlow = tempo_flow::ascending;
  double tempoFlowWeight = 400.0;
  bool allowDoubleHalfBPM = false;
  bool fuzzyKeyMatching = false;
  bool lockFirstTrack = false;
  bool lockLastTrack = false;
  std::int32_t maxKeyShift = 1;
  std::int32_t maxShiftedTracks = 3;
  double zeroClashBonus = 300.0;  // percent of the best key score
  double keyShiftPenalty = 30.0;  // percent of the best key score
  std::int32_t threads = 1;
  std::int32_t variations = 1;
  double variationPenalty = 30.0;
  bool legacyRules = false;
  std::int32_t legacyMode = mode::balanced;
  bool legacyJumpWindow = false;
  BpmScoreSettings bpmScore;
};

}  // namespace tso::harmonize
