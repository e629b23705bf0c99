#pragma once
// How a live play meets the material its feeds miss, once per step on the control thread: the
// stems it asks the stem service for (each key once while it stays missing), the stems it gives up
// on after 2 s with nothing separating them (they play silent), the time-out of a beat still not
// covered 10 s after it was asked for, the mark of the earliest uncovered beat that blocks the
// play, and the list of separations the play waits for, sent to the stems controller on change.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/engine/live/coverage_segment.h"
#include "engine/stems/service/blocking_range.h"

namespace tessaro::audio_engine::render {
class AudioCache;
}

namespace tessaro::audio_engine::engine {

class StemsController;

class StemCoverage {
 public:
  struct Block {
    bool blocked = false;
    // The mix beat at the mark while blocked.
    std::optional<std::int32_t> beat;

    bool operator==(const Block&) const = default;
  };

  static constexpr std::int64_t kGiveUpNanoseconds = 10'000'000'000;
  static constexpr std::int64_t kSilentAfterNanoseconds = 2'000'000'000;

  // `controller` may be null (no stems); `note` adds a play note.
  StemCoverage(StemsController* controller, std::shared_ptr<render::AudioCache> cache, bool highQuality,
               std::function<void(const std::string&)> note);

  // Some missing read of the segment at a beat index up to `index` is being separated.
  bool beingSeparated(const CoverageSegment& segment, std::uint64_t index) const;
  // True, with its note, once 10 s have passed since `askedAt` and nothing separates what the
  // segment's first beat misses; times are steady_clock nanoseconds.
  bool timedOut(const CoverageSegment& segment, std::int64_t askedAt, double beat, std::int64_t now);
  // A streamed source not yet available keeps the play waiting without a time limit; once 10 s have
  // passed since `askedAt`, one note of the play names it.
  void noteStreamWait(const std::string& source, double beat, std::int64_t askedAt, std::int64_t now);
  // Asks for the stems the current and the pending segment miss, and gives up on those nothing
  // separates.
  void missingStems(const CoverageSegment& current, const CoverageSegment* pending, std::int64_t now);
  // Moves the mark of the earliest uncovered beat of the current segment; `playNow` in play seconds.
  Block updateMark(const CoverageSegment& current, double playNow, bool waitingForStart);
  // The separations the play waits for, sent when they changed; true when the play waits for stems.
  bool updateBlocking(const CoverageSegment& current, const CoverageSegment* pending, bool waitingForStart,
                      bool blocked);
  // The end of the play: the controller learns that it waits for nothing.
  void finish();

  std::optional<double> mark() const { return mark_; }
  const std::vector<stems::BlockingRange>& blockingSent() const { return sent_; }

  // With the wait-for-coverage option: the render stops one block before the first beat the
  // segment's feed does not cover; none when it covers every beat that plays.
  static std::optional<double> coverageHorizon(const CoverageSegment& segment);

 private:
  using Key = std::tuple<std::string, std::int64_t, std::int64_t>;

  void missingStemsOf(const CoverageSegment& segment, std::int64_t now, std::set<Key>& seen, std::set<Key>& missing);
  // True when the stem service started a job for the read.
  bool requestReads(const CoverageSegment& segment, const render::MissingInput& read) const;
  static void collect(std::vector<stems::BlockingRange>& list, const CoverageSegment& segment, double until);

  StemsController* controller_;
  std::shared_ptr<render::AudioCache> cache_;
  bool highQuality_;
  std::function<void(const std::string&)> note_;
  std::set<Key> requested_;
  std::map<Key, std::int64_t> firstMissing_;
  std::set<Key> silenced_;
  std::optional<double> mark_;
  std::vector<stems::BlockingRange> sent_;
  bool streamWaitNoted_ = false;
};

}  // namespace tessaro::audio_engine::engine
