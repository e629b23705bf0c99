#pragma once
// The engine's counters and live-play render load as the session reads them for report contexts
// and profiles; times are in seconds.
#include <cstdint>

namespace tessaro::audio_engine::host {

struct EngineStatistics {
  std::uint64_t coverageMisses = 0;
  std::uint64_t sourceReadMisses = 0;
  std::uint64_t stretchedReadMisses = 0;
  std::uint64_t ringUnderruns = 0;
  std::uint64_t ringOverruns = 0;
  std::uint64_t holds = 0;
  std::uint64_t editsSpliced = 0;
  std::uint64_t conversationsRestarted = 0;
  std::uint64_t effectSetups = 0;
  struct RenderLoad {
    double meanSeconds = 0.0;
    double maxSeconds = 0.0;
    double deviationSeconds = 0.0;
    std::uint64_t blocks = 0;
    std::uint64_t ringMinQueued = 0;
    std::uint64_t lateStretches = 0;
    std::uint64_t missedNoteStarts = 0;
    double worstNoteLatenessSeconds = 0.0;
    std::uint64_t fromTimeAdjustments = 0;
  } renderLoad;
};

}  // namespace tessaro::audio_engine::host
