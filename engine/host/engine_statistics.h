/*
 * Plain values without behaviour, each with a default, so that a fresh EngineStatistics can be
 * read before anything has filled it: counts and times are zero, and beats are NaN.
 */
#pragma once
// What the session's telemetry reads of the engine's statistics at each packet.
#include <array>
#include <cstdint>
#include <limits>

#include "engine/host/telemetry_frame.h"

namespace tessaro::audio_engine::host {

struct EngineStatistics {
  struct RenderLoad {
    double meanSeconds = 0.0;
    double maxSeconds = 0.0;
    double deviationSeconds = 0.0;
    std::uint64_t blocks = 0;
    std::uint64_t leastQueued = 0;
    std::uint64_t lateStretches = 0;
    std::uint64_t missedNoteStarts = 0;
    double worstNoteLatenessSeconds = 0.0;
    std::uint64_t fromTimeAdjustments = 0;
  };

  bool holding = false;
  // NaN stands for no beat, since 0 could be a real one. It is unequal even to itself, so test it
  // with std::isnan, not with ==.
  double holdingBeat = std::numeric_limits<double>::quiet_NaN();
  bool holdingSecond = false;
  std::uint64_t coverageMisses = 0;
  std::int64_t ringTarget = 0;
  std::int64_t ringFill = 0;
  std::uint64_t ringUnderruns = 0;
  std::uint64_t newestAnchor = 0;
  double newestBeat = std::numeric_limits<double>::quiet_NaN();
  RenderLoad renderLoad;
  float levels[2] = {0.0f, 0.0f};
  // The braces zero or default every entry, so unfilled ones never hold indeterminate values.
  std::array<TelemetryEntry, 18> entries{};
};

// One live control's current value.
struct ControlValue {
  std::uint32_t lane = 0;
  std::uint32_t slot = 0;
  float value = 0.0f;
};

}  // namespace tessaro::audio_engine::host
