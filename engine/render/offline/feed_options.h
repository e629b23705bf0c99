#pragma once
// The options and statistics of the offline source feed (exports).
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/threads/cancellation_token.h"

namespace tessaro::audio_engine::render {

struct FeedOptions {
  // Handed to the source inputs; empty means no stem cache.
  std::string stemCacheDirectory;
  // Workers for the parallel premix of a round and for the source inputs; 0 lets the pool decide.
  std::int32_t threads = 0;
  // Workers of the stretch pool; 0: the performance processors this process may run on, else the
  // pool default.
  std::int32_t stretchThreads = 0;
  // How far past the prepared beat a round may reach.
  double horizonSeconds = 60.0;
  // The most stretcher input plus output frames that may be in flight.
  std::uint64_t budgetFrames = std::uint64_t{1} << 28;
  // Conversations running at once, and upcoming stretcher sources held open ahead.
  std::uint64_t maxConversations = 6;
  // How far ahead of the prepared beat sources are opened and kept.
  double windowSeconds = 120.0;
  // Stretcher output is gathered into blocks of up to 16384 frames before it is put.
  bool coalesceReplies = true;
  // Handed to the source inputs.
  bool inPlaceReads = true;
  bool streamDecode = true;
  // Asked while waiting for replies, and by the source inputs while an opening waits (on other
  // threads too); true ends the preparation at once.
  std::function<bool()> cancelled;
  // Shared with the source inputs, whose waits for streamed tracks end when it is cancelled;
  // cancel() cancels it too.
  core::CancellationToken cancellation;
  // How long one wait for a stretcher's replies lasts before its requests are given up.
  double replyTimeoutSeconds = 120.0;
  // Called on a stretch thread before each request is handled (the pool's request hook).
  std::function<void()> onStretchRequest;
};

struct PeakGroup {
  std::uint64_t sources = 0;
  std::int64_t decodedBytes = 0;
  std::int64_t inPlaceBytes = 0;
};

// The largest source memory seen, with the reasons the sources were held.
struct SourcePeak {
  std::uint64_t beat = 0;
  double time = 0;
  PeakGroup total, playing, stretching, openPlain, idle;
};

struct FeedStats {
  std::uint64_t sourcesOpened = 0;
  std::uint64_t requestsSent = 0;
  std::uint64_t blocksPut = 0;
  std::uint64_t scratchesRendered = 0;
  double loadSecondsBefore = 0;
  double loadSecondsDuring = 0;
  double premixSeconds = 0;
  double waitSeconds = 0;
  // Notes that read stretched output that was not in the cache.
  std::uint64_t coverageMisses = 0;
  // Notes whose stretched read reaches past the point at which its run was completed.
  std::uint64_t partialCoverage = 0;
  // Stem segments that premixes and scratches read and that are not in the stem cache.
  std::uint64_t missingStemSegments = 0;
  // The source inputs' peak of held bytes.
  std::uint64_t inputsFigure = 0;
  std::vector<std::string> loadedSourceKeys;
  // The source inputs' in-place reads: files, reads and seconds.
  std::uint64_t decodeCountA = 0;
  // The source inputs' stream restarts.
  std::uint64_t inputsCount = 0;
  std::uint64_t decodeCountB = 0;
  double decodeSeconds = 0;
  SourcePeak peak;
  // Stretch requests given up after waiting for their replies, and stretcher error replies: both
  // leave silence in the render.
  std::uint64_t givenUpRequests = 0;
  std::uint64_t stretcherErrors = 0;
};

}  // namespace tessaro::audio_engine::render
