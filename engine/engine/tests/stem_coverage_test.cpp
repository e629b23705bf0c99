// The coverage of a live play over segments whose feeds miss stems: requests to the stems controller
// over the stand-in worker (held at a gate, so that its job stays in work), reads nothing separates
// given up on after 2 s, the beat time-out after 10 s, the mark of the earliest uncovered beat that
// blocks the play, the list of separations the play waits for, and the render horizon.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/cache/live/audio_cache.h"
#include "engine/cache/live/audio_cache_impl.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/engine/live/stem_coverage.h"
#include "engine/stems/service/controller/stems_controller.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::engine {
namespace {

using codec::testing::TempFolder;
using nlohmann::json;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kSegment = 308700;

// A plan of `count` beats numbered from `firstBeat`, half a second apart from play time 0.
schedule::ExportSchedule planOf(std::int32_t count, std::int32_t firstBeat = 0) {
  schedule::ExportSchedule plan;
  for (std::int32_t index = 0; index < count; ++index) {
    schedule::BeatPlan beat;
    beat.beat = firstBeat + index;
    beat.renderTime = 0.5 * index;
    plan.beats.push_back(beat);
  }
  return plan;
}

render::MissingInput read(std::uint64_t beat, const std::string& key, std::int64_t first, std::int64_t end,
                          std::int32_t stem = 1) {
  render::MissingInput input;
  input.beat = beat;
  input.key = key;
  input.first = first;
  input.end = end;
  if (stem >= 0) input.stems.push_back({stem, first, end - first});
  return input;
}

// The feed's report of a beat: every beat through it is covered.
std::function<bool(std::uint64_t)> coveredThrough(const std::set<std::uint64_t>& uncovered) {
  return [&uncovered](std::uint64_t index) {
    return std::none_of(uncovered.begin(), uncovered.end(), [&](std::uint64_t beat) { return beat <= index; });
  };
}

struct Notes {
  std::vector<std::string> lines;
  std::function<void(const std::string&)> callback() {
    return [this](const std::string& line) { lines.push_back(line); };
  }
};

std::set<std::pair<std::string, std::int64_t>> silentSegments(render::AudioCache& cache) {
  render::AudioCache::Impl& impl = cache.implForTesting();
  std::lock_guard lock(impl.mutex);
  return impl.silentStemSegments;
}

// A stems controller over the stand-in worker, which holds its first process request until the
// gate opens, answers every request with the stems layout and records every line it receives;
// sources read as silence.
struct HeldController {
  HeldController() {
    const json result = {{"channels", 2},
                         {"device", {{"name", "Fake"}, {"requested", "cpu"}, {"type", "CPU"}}},
                         {"processTimeMs", 10.0},
                         {"sampleRate", 44100},
                         {"speed", 2.0},
                         {"stems", {"vocals", "bass", "drums", "other"}}};
    const std::string reply = R"({"id":{id},"ok":true,"result":)" + result.dump() + "}";
    const json script = {{"steps", {{{"out", {json{{"waitFile", folder.file("gate").string()}}, reply}}}}},
                         {"result", result}};
    std::ofstream(folder.file("script.json")) << script.dump();
    StemsSettings settings;
    settings.cacheDirectory = folder.file("cache");
    settings.models = folder.file("models");
    settings.device = "cpu";
    settings.helper = test_folders::tests() / "tso-stems-helper-fake";
    settings.helperArguments = {"--script", folder.file("script.json").string(), "--record",
                                folder.file("received.txt").string()};
    controller = std::make_unique<StemsController>(
        std::move(settings),
        [](const std::string&) {
          return [](std::int64_t, std::int64_t frames, float* left, float* right) {
            std::fill(left, left + frames, 0.0f);
            std::fill(right, right + frames, 0.0f);
            return true;
          };
        },
        nullptr);
  }
  ~HeldController() {
    std::ofstream(folder.file("gate")) << "go";
    controller.reset();
  }
  std::size_t processRequests() const {
    std::size_t count = 0;
    std::ifstream file(folder.file("received.txt"));
    for (std::string line; std::getline(file, line);) count += json::parse(line).value("cmd", "") == "process";
    return count;
  }
  bool eventually(const std::function<bool()>& condition) const {
    for (int wait = 0; wait < 3000; ++wait) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  TempFolder folder;
  std::unique_ptr<StemsController> controller;
};

TEST(StemCoverageTest, AReadNothingSeparatesIsGivenUpOnAfterTwoSecondsOnceWhileItStaysMissing) {
  Notes notes;
  auto cache = std::make_shared<render::AudioCache>(render::AudioCache::Options{});
  StemCoverage coverage(nullptr, cache, false, notes.callback());
  const schedule::ExportSchedule plan = planOf(8);
  CoverageSegment current{&plan, 8, {read(2, "a", kSegment, 3 * kSegment + 1)}, {}};
  CoverageSegment none{&plan, 8, {}, {}};
  const std::string note = "stems of a for source frames 308700..926101 are missing and not being separated: "
                           "they play silent";
  struct Step {
    const CoverageSegment* segment;
    std::int64_t at;
    std::size_t notes;
  };
  const std::vector<Step> steps = {
      {&current, 0, 0},
      {&current, 2 * kSecond - 1, 0},
      {&current, 2 * kSecond, 1},
      {&current, 5 * kSecond, 1},
      // It leaves the list and comes back: its two seconds start again.
      {&none, 6 * kSecond, 1},
      {&current, 7 * kSecond, 1},
      {&current, 9 * kSecond - 1, 1},
      {&current, 9 * kSecond, 2},
  };
  for (const Step& step : steps) {
    coverage.missingStems(*step.segment, nullptr, step.at);
    EXPECT_EQ(notes.lines.size(), step.notes) << step.at;
  }
  EXPECT_EQ(notes.lines, (std::vector<std::string>{note, note}));
  EXPECT_EQ(silentSegments(*cache), (std::set<std::pair<std::string, std::int64_t>>{{"a", 1}, {"a", 2}, {"a", 3}}));

  // A read of the pending segment counts the same; one that misses no stems waits for its source.
  Notes other;
  StemCoverage pendingOnly(nullptr, nullptr, false, other.callback());
  CoverageSegment sourceOnly{&plan, 8, {read(0, "b", 0, 10, -1)}, {}};
  CoverageSegment pending{&plan, 8, {read(0, "c", 0, 10)}, {}};
  for (std::int64_t at : {std::int64_t{0}, 3 * kSecond}) pendingOnly.missingStems(sourceOnly, &pending, at);
  EXPECT_EQ(other.lines, std::vector<std::string>{"stems of c for source frames 0..10 are missing and not being "
                                                 "separated: they play silent"});
}

TEST(StemCoverageTest, AReadTheServiceRefusesIsGivenUpOnAndOneInWorkIsAskedForOnceAndBlocksTheStart) {
  HeldController held;
  Notes notes;
  StemCoverage coverage(held.controller.get(), nullptr, true, notes.callback());
  const schedule::ExportSchedule plan = planOf(8, 16);
  // Stem channel 7 names no stem file: the service starts no job for it.
  CoverageSegment refused{&plan, 8, {read(0, "r", 0, kSegment, 7)}, {}};
  coverage.missingStems(refused, nullptr, 0);
  coverage.missingStems(refused, nullptr, 2 * kSecond);
  EXPECT_EQ(notes.lines.size(), 1u);
  EXPECT_EQ(held.processRequests(), 0u);

  CoverageSegment current{&plan, 8, {read(3, "a", 0, kSegment)}, {}};
  coverage.missingStems(current, nullptr, 3 * kSecond);
  ASSERT_TRUE(held.eventually([&] { return held.processRequests() == 1; }));
  ASSERT_TRUE(coverage.beingSeparated(current, 3));
  EXPECT_FALSE(coverage.beingSeparated(current, 2));
  // In work: neither asked for again nor given up on, however long it takes.
  coverage.missingStems(current, nullptr, 4 * kSecond);
  coverage.missingStems(current, nullptr, 30 * kSecond);
  EXPECT_EQ(notes.lines.size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(held.processRequests(), 1u);

  // A start that waits for beat 3 of this segment waits for the separation: it goes to the list.
  CoverageSegment startsThere{&plan, 8, {read(0, "a", 0, kSegment)}, {}};
  EXPECT_FALSE(coverage.timedOut(startsThere, 0, 16.0, 20 * kSecond));
  EXPECT_TRUE(coverage.updateBlocking(startsThere, nullptr, true, false));
  ASSERT_EQ(coverage.blockingSent().size(), 1u);
  EXPECT_EQ(coverage.blockingSent()[0].audioKey, "a");
  EXPECT_EQ(coverage.blockingSent()[0].end, kSegment);
  // A pending switch whose first beat waits counts the same; the list is unchanged.
  EXPECT_TRUE(coverage.updateBlocking(refused, &startsThere, false, false));
  EXPECT_EQ(coverage.blockingSent().size(), 1u);
  EXPECT_FALSE(coverage.updateBlocking(refused, nullptr, false, false));
  EXPECT_TRUE(coverage.blockingSent().empty());
  coverage.finish();
  EXPECT_TRUE(coverage.blockingSent().empty());
}

TEST(StemCoverageTest, ABeatStillNotCoveredTenSecondsAfterItWasAskedForIsPlayedWithoutIt) {
  Notes notes;
  StemCoverage coverage(nullptr, nullptr, false, notes.callback());
  const schedule::ExportSchedule plan = planOf(4, 12);
  CoverageSegment segment{&plan, 4, {read(0, "a", 0, 10)}, {}};
  EXPECT_FALSE(coverage.timedOut(segment, 5 * kSecond, 12.0, 15 * kSecond - 1));
  EXPECT_TRUE(notes.lines.empty());
  EXPECT_TRUE(coverage.timedOut(segment, 5 * kSecond, 12.0, 15 * kSecond));
  EXPECT_EQ(notes.lines, std::vector<std::string>{"beat 12.000000 was not covered 10.000000 s after it was asked for: "
                                                 "playing on without it"});
}

TEST(StemCoverageTest, AStreamedSourceThatIsNotYetAvailableIsNamedOnceAfterTenSeconds) {
  Notes notes;
  StemCoverage coverage(nullptr, nullptr, false, notes.callback());
  for (std::int64_t now : {9 * kSecond, 10 * kSecond, 30 * kSecond}) {
    coverage.noteStreamWait("radio set", 4.0, 0, now);
  }
  EXPECT_EQ(notes.lines, std::vector<std::string>{"beat 4.000000 waits for the streamed source radio set, not "
                                                 "available 10.000000 s after it was asked for: the play waits for "
                                                 "it"});
}

TEST(StemCoverageTest, TheEarliestUncoveredBeatBlocksThePlayWithinOneBlockUntilTheFeedCoversIt) {
  const double block = 2048.0 / 44100.0;
  const schedule::ExportSchedule plan = planOf(12, 32);
  std::set<std::uint64_t> uncovered = {4};
  CoverageSegment segment{&plan, 12, {read(4, "a", 0, 10), read(9, "b", 0, 10)}, coveredThrough(uncovered)};
  StemCoverage coverage(nullptr, nullptr, false, [](const std::string&) {});
  struct Step {
    double now;
    bool waiting;
    StemCoverage::Block block;
    std::optional<double> mark;
  };
  // Beat 4 plays at 2.0 s, beat 9 at 4.5 s (mix beats 36 and 41).
  EXPECT_EQ(coverage.updateMark(segment, 0.0, false), (StemCoverage::Block{false, std::nullopt}));
  EXPECT_EQ(coverage.mark(), 2.0);
  EXPECT_EQ(coverage.updateMark(segment, 2.0 - block - 0.01, false), (StemCoverage::Block{false, std::nullopt}));
  EXPECT_EQ(coverage.updateMark(segment, 2.0 - block, false), (StemCoverage::Block{true, 36}));
  // Waiting for the start is no block, though the mark holds.
  EXPECT_EQ(coverage.updateMark(segment, 2.0, true), (StemCoverage::Block{false, std::nullopt}));
  EXPECT_EQ(coverage.updateMark(segment, 2.0, false), (StemCoverage::Block{true, 36}));
  EXPECT_EQ(coverage.mark(), 2.0);
  // Covered now: the mark moves to the next missing read, later than it.
  uncovered.clear();
  segment.missing = {read(9, "b", 0, 10)};
  EXPECT_EQ(coverage.updateMark(segment, 2.0, false), (StemCoverage::Block{false, std::nullopt}));
  EXPECT_EQ(coverage.mark(), 4.5);
  segment.missing.clear();
  EXPECT_EQ(coverage.updateMark(segment, 4.5, false), (StemCoverage::Block{false, std::nullopt}));
  EXPECT_EQ(coverage.mark(), std::nullopt);
  // Reads past the beat limit never mark.
  segment.missing = {read(9, "b", 0, 10)};
  segment.beatLimit = 9;
  coverage.updateMark(segment, 0.0, false);
  EXPECT_EQ(coverage.mark(), std::nullopt);
}

TEST(StemCoverageTest, TheHorizonStopsOneBlockBeforeTheFirstBeatTheFeedDoesNotCover) {
  const schedule::ExportSchedule plan = planOf(6);
  const std::set<std::uint64_t> uncovered = {3, 5};
  CoverageSegment segment{&plan, 6, {}, coveredThrough(uncovered)};
  EXPECT_EQ(StemCoverage::coverageHorizon(segment), 1.5 - 2048.0 / 44100.0);
  segment.beatLimit = 3;
  EXPECT_EQ(StemCoverage::coverageHorizon(segment), std::nullopt);
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
