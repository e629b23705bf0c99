#pragma once
// What the session's telemetry reads of the engine's statistics at each packet.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "engine/host/telemetry/telemetry_frame.h"

namespace tessaro::audio_engine::host {

struct EngineStatistics {
  // How the latest play start or seek came to be heard.
  struct TimingReport {
    std::uint64_t anchorId = 0;  // 0: none heard yet
    double takeDelay = 0.0;      // seconds from the request until its first block was taken
    double landed = std::numeric_limits<double>::quiet_NaN();
    double build = std::numeric_limits<double>::quiet_NaN();
    double ahead = std::numeric_limits<double>::quiet_NaN();
    std::int64_t ringBlocks = -1;
    double targetBeat = std::numeric_limits<double>::quiet_NaN();
    std::optional<std::string> waitedFor;
    double waited = 0.0;
  };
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
  double holdingBeat = std::numeric_limits<double>::quiet_NaN();
  bool holdingSecond = false;
  std::uint64_t coverageMisses = 0;
  std::int64_t ringTarget = 0;
  std::int64_t ringFill = 0;
  std::uint64_t ringUnderruns = 0;
  std::uint64_t newestAnchor = 0;
  double newestBeat = std::numeric_limits<double>::quiet_NaN();
  RenderLoad renderLoad;
  TimingReport playReport;
  TimingReport seekReport;
  float levels[2] = {0.0f, 0.0f};
  std::array<TelemetryEntry, 18> entries{};
};

// One live control's current value.
struct ControlValue {
  std::uint32_t lane = 0;
  std::uint32_t slot = 0;
  float value = 0.0f;
};

}  // namespace tessaro::audio_engine::host
