// The controls that live requests address: lookups in the play's map and the registry behind it,
// overrides of unknown controls that wait for an edit (queued, replaced, applied, dropped), and the
// live settings the play steps pick up.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine/live/live_controls.h"
#include "engine/engine/live/live_settings.h"

namespace tessaro::audio_engine::engine {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

std::string describe(const LiveOp& op) {
  if (op.kind == LiveOp::kOverride) {
    return "override " + std::to_string(op.first()) + " " + std::to_string(op.second()) + " " +
           std::to_string(op.wordValue(1));
  }
  if (op.kind == LiveOp::kRelease) return "release " + std::to_string(op.first()) + " " + std::to_string(op.second());
  return "kind " + std::to_string(op.kind);
}

struct Recorded {
  std::vector<std::string> ops;
  LiveControls controls{[this](const LiveOp& op) { ops.push_back(describe(op)); }};
};

std::shared_ptr<const LiveControlMap> mapOf(std::vector<std::pair<std::string, std::int32_t>> controls) {
  return std::make_shared<const LiveControlMap>(controls);
}

TEST(LiveControlsTest, ANameIsLookedUpInThePlaysMapThenInTheRegistrysNameAndControlNameColumns) {
  Recorded recorded;
  LiveControls& controls = recorded.controls;
  struct Row {
    const char* name;
    std::optional<std::int32_t> withoutMap, withMap;
  };
  const std::vector<Row> rows = {
      {"volume", 7, 7},                // registry name (and control name)
      {"cfx", 113, 113},               // registry control name of "filter-level"
      {"filter-level", 113, 4000},     // the play's map first
      {"bpm", 146, 146},               // of the two rows, the one with a synth control number
      {"fx/echo/mix", std::nullopt, 1100},
      {"dropped/zero", std::nullopt, std::nullopt},  // number 0 is no synth control
      {"nothing", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(controls.controlNumber(row.name), row.withoutMap) << row.name;
  EXPECT_EQ(controls.mapVersion(), 0u);
  controls.replaceMap(mapOf({{"filter-level", 4000}, {"fx/echo/mix", 1100}, {"dropped/zero", 0}, {"fx/echo/mix", 9}}));
  EXPECT_EQ(controls.mapVersion(), 1u);
  for (const Row& row : rows) EXPECT_EQ(controls.controlNumber(row.name), row.withMap) << row.name;
  EXPECT_TRUE(recorded.ops.empty());
}

TEST(LiveControlsTest, AnOverrideOfAnUnknownControlWaitsOnlyDuringAPlayAndOnlyWithASlashInItsName) {
  struct Row {
    bool mayWait;
    const char* name;
    bool accepted;
    std::size_t waiting;
    std::vector<std::string> ops;
  };
  const std::vector<Row> rows = {
      {true, "fx/echo/mix", true, 1, {}},
      {false, "fx/echo/mix", false, 0, {}},
      {true, "echo", false, 0, {}},
      {false, "echo", false, 0, {}},
      // Defined since the caller looked: posted at once, whether or not it could wait.
      {false, "known/control", true, 0, {"override 3 1200 0.250000"}},
      {true, "known", true, 0, {"override 3 1201 0.250000"}},
  };
  for (const Row& row : rows) {
    Recorded recorded;
    recorded.controls.replaceMap(mapOf({{"known/control", 1200}, {"known", 1201}}));
    EXPECT_EQ(recorded.controls.queue(3, row.name, 0.25, row.mayWait, 10 * kSecond), row.accepted) << row.name;
    EXPECT_EQ(recorded.controls.pending().size(), row.waiting) << row.name;
    EXPECT_EQ(recorded.ops, row.ops) << row.name;
  }
}

TEST(LiveControlsTest, WaitingOverridesAreAppliedInTheirOrderWhenAMapDefinesThemAndTheRestKeepWaiting) {
  Recorded recorded;
  LiveControls& controls = recorded.controls;
  ASSERT_TRUE(controls.queue(1, "fx/b", 0.5, true, 0));
  ASSERT_TRUE(controls.queue(2, "fx/later", 0.75, true, 0));
  ASSERT_TRUE(controls.queue(0, "fx/a", std::nullopt, true, 0));
  // The same lane and name again: its value replaces the first, and its wait starts anew.
  ASSERT_TRUE(controls.queue(1, "fx/b", 0.125, true, 2 * kSecond));
  // Another lane is an override of its own.
  ASSERT_TRUE(controls.queue(4, "fx/b", 1.0, true, 0));
  EXPECT_EQ(controls.pending(), (std::vector<LiveControls::PendingOverride>{
                                    {1, "fx/b", 0.125, 5 * kSecond},
                                    {2, "fx/later", 0.75, 3 * kSecond},
                                    {0, "fx/a", std::nullopt, 3 * kSecond},
                                    {4, "fx/b", 1.0, 3 * kSecond}}));

  controls.replaceMap(mapOf({{"fx/a", 1030}, {"fx/b", 1031}}));
  EXPECT_EQ(recorded.ops, (std::vector<std::string>{"override 1 1031 0.125000", "release 0 1030",
                                                    "override 4 1031 1.000000"}));
  EXPECT_EQ(controls.pending(), (std::vector<LiveControls::PendingOverride>{{2, "fx/later", 0.75, 3 * kSecond}}));

  // A map without the control leaves it waiting; none ever posts it twice.
  controls.replaceMap(mapOf({{"fx/a", 1030}}));
  EXPECT_EQ(recorded.ops.size(), 3u);
  EXPECT_EQ(controls.pending().size(), 1u);
}

TEST(LiveControlsTest, AnOverrideIsDroppedWhenItsDeadlineIsNotLaterThanNow) {
  Recorded recorded;
  LiveControls& controls = recorded.controls;
  ASSERT_TRUE(controls.queue(0, "fx/first", 0.5, true, 0));
  ASSERT_TRUE(controls.queue(0, "fx/second", 0.5, true, kSecond));
  ASSERT_TRUE(controls.queue(0, "fx/third", 0.5, true, 0));
  EXPECT_TRUE(controls.dropDue(LiveControls::kWaitNanoseconds - 1).empty());
  EXPECT_EQ(controls.dropDue(LiveControls::kWaitNanoseconds), (std::vector<std::string>{"fx/first", "fx/third"}));
  EXPECT_EQ(controls.pending().size(), 1u);
  controls.dropAll();
  EXPECT_TRUE(controls.pending().empty());
  EXPECT_TRUE(recorded.ops.empty());
}

TEST(LiveSettingsTest, ThePlayStepsTakeEachRequestOnceAndANewPlayAdoptsThePendingLoop) {
  LiveSettings settings;
  EXPECT_FALSE(settings.takeSeek());
  settings.requestSeek({12.5, {true, 4.0}, 100});
  settings.requestSeek({16.0, {false, 0.0}, 200});
  EXPECT_EQ(settings.takeSeek(), (SeekRequest{16.0, {false, 0.0}, 200}));
  EXPECT_FALSE(settings.takeSeek());

  settings.requestLoop({8, 24, true});
  EXPECT_EQ(settings.takeLoop(), (LoopRange{8, 24, true}));
  EXPECT_FALSE(settings.takeLoop());
  EXPECT_EQ(settings.currentLoop(), LoopRange{});
  settings.setCurrentLoop({8, 24, true});

  // A play starts: a seek asked before it is forgotten, a loop asked before it is its loop.
  settings.requestSeek({3.0, {}, 300});
  settings.requestLoop({0, 0, false});
  EXPECT_EQ(settings.startPlay(), LoopRange{});
  EXPECT_FALSE(settings.takeSeek());
  EXPECT_FALSE(settings.takeLoop());
  // Without a pending loop the current one stays.
  settings.setCurrentLoop({4, 8, true});
  EXPECT_EQ(settings.startPlay(), (LoopRange{4, 8, true}));
}

TEST(LiveSettingsTest, MetronomeAndPreviewModeCountTheirChangesAndABarHasBeatsInIt) {
  LiveSettings settings;
  EXPECT_EQ(settings.snapshot(), LiveSettingsSnapshot{});
  struct Row {
    MetronomeSettings given, stored;
  };
  const std::vector<Row> rows = {
      {{true, 0.5, 3}, {true, 0.5, 3}},
      {{true, std::nullopt, 0}, {true, std::nullopt, 4}},
      {{false, 1.0, -2}, {false, 1.0, 4}},
  };
  std::uint64_t changes = 0;
  for (const Row& row : rows) {
    settings.setMetronome(row.given);
    EXPECT_EQ(settings.snapshot().metronome, row.stored);
    EXPECT_EQ(settings.snapshot().metronomeChanges, ++changes);
  }
  settings.setPreviewMode({true, true, 0.25});
  EXPECT_EQ(settings.snapshot().previewMode, (PreviewModeSettings{true, true, 0.25}));
  EXPECT_EQ(settings.snapshot().previewModeChanges, 1u);
  EXPECT_EQ(settings.snapshot().metronomeChanges, changes);
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
