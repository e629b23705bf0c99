#pragma once
// What the engine publishes for the session after each rendered block: 102 words. The render
// thread writes its own fields (render count, the last block's metadata, levels, misses, render
// times); Engine::statsSnapshot overlays the engine's live values (play state, fill, holds, heard
// measurements, the live play's counters). Times are kept in seconds.
#include <array>
#include <cstdint>
#include <limits>

#include "engine/engine/render/audio_block.h"

namespace tessaro::audio_engine::engine {

// How a play's start or a seek came to be heard, as the live play records it.
struct HeardRecord {
  double landed = 0.0;  // seconds from the request until the audio was ready
  double build = 0.0;   // seconds the last segment took to build
  double ahead = 0.0;   // seconds the audio was ready ahead of its time
  double targetBeat = std::numeric_limits<double>::quiet_NaN();  // a seek's; none for a play
  std::int64_t waitedFor = 0;  // the feed status waited for longest (1 stems .. 6 stream), 0 none
  double waited = 0.0;         // seconds
  // Blocks queued before the first block of the anchor, once one was rendered; -1 until then.
  std::int64_t ringBlocks = -1;
};
static_assert(sizeof(HeardRecord) == 7 * 8);

struct HeardStatistics {
  std::uint64_t anchorId = 0;
  double latency = 0.0;  // seconds from the request until the first block was pulled; 0 until then
  HeardRecord record;
};

struct LaneLevel {
  std::int32_t lane = 0;
  float levels[3] = {};
};

struct EngineStatistics {
  std::uint64_t renderCount = 0;
  std::int32_t playState = 0;
  std::int32_t padding0 = 0;
  BlockMetadata lastBlock;
  float masterLevels[4] = {};
  std::array<LaneLevel, 18> laneLevels{};
  std::uint64_t coverageMisses = 0;
  std::uint64_t sourceReadMisses = 0;
  std::uint64_t stretchedReadMisses = 0;
  std::uint64_t ringOverruns = 0;
  std::uint64_t fillTarget = 0;
  std::uint64_t ringUnderruns = 0;
  std::uint64_t queuedBlocks = 0;
  HeardStatistics seekHeard;
  HeardStatistics playHeard;
  std::uint64_t effectSetups = 0;
  std::uint8_t holding = 0;
  std::uint8_t padding1[7] = {};
  std::uint64_t holds = 0;
  double holdPosition = 0.0;  // not a number when none
  std::uint8_t waitingForStems = 0;
  std::uint8_t padding2[7] = {};
  std::uint64_t editsSpliced = 0;
  // Stretch conversations that splices retired and (re)started.
  std::uint64_t conversationsRetired = 0;
  std::uint64_t conversationsRestarted = 0;
  // The live play's further counters.
  std::uint64_t plays = 0;
  std::uint64_t segments = 0;
  std::uint64_t fedWork = 0;
  std::uint64_t coveredStatuses = 0;  // now: lanes of the current feed waiting for source or stretch
  std::uint64_t fadedCuts = 0;
  std::uint64_t immediateCuts = 0;
  std::uint64_t primedBatches = 0;
  std::uint64_t primedLanes = 0;
  double meanMs = 0.0;  // seconds, as the three below
  double maxMs = 0.0;
  double deviationMs = 0.0;
  std::int32_t blocks = 0;
  std::int32_t padding3 = 0;
  std::uint64_t ringMinQueued = 0;
  std::uint64_t lateStretches = 0;  // now: conversations of the current feed that are late
  std::uint64_t silentStretchInputs = 0;
  std::uint64_t missedNoteStarts = 0;
  double worstNoteLatenessMs = 0.0;  // seconds
  std::uint64_t fromTimeAdjustments = 0;
};
static_assert(sizeof(EngineStatistics) == 102 * 8);

}  // namespace tessaro::audio_engine::engine
