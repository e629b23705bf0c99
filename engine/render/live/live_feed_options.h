#pragma once
// The options, statistics and conversation reports of the live feed (device play).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/stretch/conversations/pool_options.h"

namespace tessaro::audio_engine::render {

class LiveStretchers;

struct LiveFeedOptions {
  // How far past the playing beat the feed prepares.
  double lookaheadSeconds = 8.0;
  // Beats behind the playing beat whose put blocks are kept before they are released.
  std::int64_t keepBehindBeats = 128;
  // A stretcher silent for longer while a needed request is late counts as stalled.
  double stallSeconds = 4.0;
  std::uint64_t maxRestarts = 3;
  // Below 2 means 1.
  std::int32_t premixThreads = 2;
  // Conversations active before further ones are started ahead of need.
  std::uint64_t maxStartsAhead = 6;
  // A replan keeps a playing stretcher whose lane changes only past the requests it was already
  // sent: it gets the lane's new tempo map and goes on with the changed requests, rather than a new
  // stretcher stretching anew from the edit what did not change.
  bool keepStretchersBeforeChanges = false;
  bool threadingAlways = false;
  bool coalesceReplies = true;
  // The options of the stretchers made when none are given.
  stretch::PoolOptions poolOptions;
  std::shared_ptr<LiveStretchers> stretchers;
  // Active conversations are those with wanted requests not yet all premixed.
  bool countStartedByRequests = false;
  // Per source, the audio cache's fast stem fallback; never for typed jingles.
  bool fastStems = false;
  // Readiness also wants the whole window of a raw note held, not only its look-ahead.
  bool checkTail = false;
  // The play set-up's second wait-for-coverage switch; carried for it, the feed does not read it.
  bool waitForCoverage = false;
  // Called on the premix worker before every premix.
  std::function<void()> onPremix;
  // Called after each restart of a stalled stretcher with the conversation's and the feed's
  // restart counts, on the thread that found the stall, outside the feed's lock.
  std::function<void(std::uint64_t conversationRestarts, std::uint64_t feedRestarts)> onRestart;
  // Called outside the feed's lock with the number of plan objects a replan or a collection let go
  // of (references the feed held: earlier plans, and plans of premixers no request needs any more).
  std::function<void(std::uint64_t released)> onPlanRelease;
  // Plan objects the feed keeps alive (set by the constructor over shared plan objects).
  std::vector<std::shared_ptr<const void>> planHold;
};

struct LiveFeedStats {
  std::uint64_t sourceBlocks = 0;
  std::uint64_t premixes = 0;
  std::uint64_t stretchedBlocks = 0;
  // Blocks dropped and channels completed once the play passed them.
  std::uint64_t released = 0;
  std::uint64_t restarts = 0;
  std::uint64_t scratchBlocks = 0;
  double premixSeconds = 0;
  std::uint64_t silentInputs = 0;
};

// One row per current conversation. status: 0 nothing needed, 1 ready, 2 preparing, 3 late,
// 4 stalled, 5 input missing.
struct ConversationState {
  std::int32_t status = 0;
  std::uint64_t needed = 0;
  std::uint64_t ready = 0;
  std::uint64_t restarts = 0;
  std::uint64_t target = 0;
  std::uint64_t busy = 0;
};

struct ReplanResult {
  std::uint64_t kept = 0;
  std::uint64_t replaced = 0;
  std::uint64_t started = 0;
  std::uint64_t retired = 0;
  bool refused = false;
};

// A conversation whose next premix waits for stem data the audio cache does not hold yet.
struct MissingInput {
  struct StemRange {
    std::int32_t stem = 0;
    std::int64_t first = 0;
    std::int64_t frames = 0;
  };
  // The beat index at which the premix is needed.
  std::uint64_t beat = 0;
  std::string key;
  // The source frames the request reads: lowest first frame, highest end.
  std::int64_t first = 0;
  std::int64_t end = 0;
  std::vector<StemRange> stems;
};

}  // namespace tessaro::audio_engine::render
