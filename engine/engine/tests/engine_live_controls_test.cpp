// The engine's live controls against a live render of a generated project: overrides, releases,
// mutes and automatic volume reach the synth's channels, lanes outside 0..63 change nothing, unknown
// controls wait only during a play and are dropped with a note, and every stored setting bumps the
// live change counter once.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine/engine_impl.h"
#include "engine/export/synth/synth_session.h"
#include "engine/schedule/tests/schedule_fixture.h"
#include "engine/synth/engine.h"

namespace tessaro::audio_engine::engine {
namespace {

// Checks live controls at two depths. LiveRender starts a real session on the render thread, keeps
// it from rendering, and lets a test change a control, call fence() and then read the synth's
// channels. The other tests use a bare Engine::Impl and read its stored requests, snapshots,
// versions and notes at once. The fence is what orders the two threads: a read of the synth
// without it could miss the change or race with the render thread.
constexpr std::int64_t kSecond = 1'000'000'000;

// The session is built from mix's project and evaluator, so mix is declared before engine and is
// destroyed after it. controller points into the session, which is handed to the render thread, so
// it is good only while that session lives.
struct LiveRender {
  LiveRender() : mix(schedule::testing::prepare(schedule::testing::tracks(2))) {
    engine = std::make_unique<Engine::Impl>(EngineOptions{});
    // Nothing is rendered: the channels are read while the render thread waits at its horizon.
    engine->postRender(detail::Horizon{0.0});
    detail::StartRender start;
    start.session = engine->makeSession(mix->project, *mix->evaluator, PlayOptions{});
    // Taken before the move below, after which start no longer holds the session.
    controller = &start.session->controller();
    start.kind = 0;
    engine->postRender(std::move(start));
    fence();
  }
  // Live ops and commands travel in rings of their own, and a turn keeps taking commands while
  // they come: a fence is acknowledged after the ops posted before it only once they are all taken.
  void fence() {
    while (engine->liveOpsPending()) std::this_thread::yield();
    // A new generation for each fence keeps an earlier acknowledgement from ending this wait.
    const std::uint64_t generation = engine->nextGeneration();
    engine->postRender(detail::Fence{generation});
    engine->awaitRenderGeneration(generation);
  }
  // Dereferences the mixer without a check, so the channel must exist. Call fence() first, since
  // the render thread changes this state.
  const synth::ControlHandler& controls(std::int32_t channel) const {
    return *controller->channels()->mixerFor(channel)->controls;
  }
  // An empty result means that no override is in force, which differs from an override of 0.
  std::optional<double> overridden(std::int32_t channel, std::uint32_t control) const {
    const auto& overrides = controls(channel).overrides;
    const auto found = overrides.find(control);
    if (found == overrides.end()) return std::nullopt;
    return found->second.value;
  }

  std::unique_ptr<schedule::testing::PlannedMix> mix;
  std::unique_ptr<Engine::Impl> engine;
  synth::SynthController* controller = nullptr;
};

TEST(EngineLiveControlsTest, OverridesAndReleasesReachTheLanesChannelAndOtherLanesAreIgnored) {
  LiveRender render;
  Engine::Impl& engine = *render.engine;
  struct Row {
    std::int32_t lane;
    const char* name;
    std::optional<double> value;
    // What the lanes must show after this row; the rows build on one another, so their order
    // matters.
    std::optional<double> volumeOfLane0, volumeOfLane1, filterOfLane1;
  };
  // Lane 0's volume stays at -6 through the next four rows until its release, and lane 1's 1.5
  // outlives that release. The filter override set as cfx is released as filter-level, since both
  // names reach control 113.
  const std::vector<Row> rows = {
      {0, "volume", -6.0, -6.0, std::nullopt, std::nullopt},
      {1, "cfx", 0.25, -6.0, std::nullopt, 0.25},  // the registry's control name of "filter-level"
      {64, "volume", 3.0, -6.0, std::nullopt, 0.25},
      {-1, "volume", 3.0, -6.0, std::nullopt, 0.25},
      {1, "volume", 1.5, -6.0, 1.5, 0.25},
      {0, "volume", std::nullopt, std::nullopt, 1.5, 0.25},  // a release
      {1, "filter-level", std::nullopt, std::nullopt, 1.5, std::nullopt},
  };
  for (const Row& row : rows) {
    // True even for lanes 64 and -1: the result does not tell whether a lane was changed.
    EXPECT_TRUE(engine.override(row.lane, row.name, row.value)) << row.lane << " " << row.name;
    render.fence();
    EXPECT_EQ(render.overridden(0, 7), row.volumeOfLane0) << row.lane << " " << row.name;
    EXPECT_EQ(render.overridden(1, 7), row.volumeOfLane1) << row.lane << " " << row.name;
    EXPECT_EQ(render.overridden(1, 113), row.filterOfLane1) << row.lane << " " << row.name;
  }
}

TEST(EngineLiveControlsTest, MutesAndAutomaticVolumeReachTheSynthAndChannelsOutside0To63AreIgnored) {
  LiveRender render;
  Engine::Impl& engine = *render.engine;
  engine.setChannelMuted(1, true);
  engine.setChannelMuted(64, true);
  engine.setChannelMuted(-1, true);
  engine.setAutomaticVolume(true);
  render.fence();
  // Channel 0 must stay unmuted: a 64 cut down to six bits would land on it.
  EXPECT_FALSE(render.controls(0).muted);
  EXPECT_TRUE(render.controls(1).muted);
  EXPECT_EQ(render.controller->engine()->autoGain, 1);
  engine.setChannelMuted(1, false);
  engine.setAutomaticVolume(false);
  render.fence();
  EXPECT_FALSE(render.controls(1).muted);
  EXPECT_EQ(render.controller->engine()->autoGain, 0);
}

TEST(EngineLiveControlsTest, AnUnknownControlWaitsOnlyDuringAPlayAndIsDroppedWithANoteWhenNoEditDefinesIt) {
  Engine::Impl engine(EngineOptions{});
  // While no play accepts overrides, an unknown name is refused at once and nothing is queued.
  EXPECT_FALSE(engine.override(0, "echo", 0.5));
  EXPECT_FALSE(engine.override(0, "fx1/mix", 0.5));
  EXPECT_TRUE(engine.liveControls().pending().empty());

  engine.setAcceptOverrides(true);
  // Accepting overrides does not help every unknown name: echo is still refused, while fx1/mix is
  // queued.
  EXPECT_FALSE(engine.override(0, "echo", 0.5));
  EXPECT_TRUE(engine.override(0, "fx1/mix", 0.5));
  // A release of an undefined control waits just as a value does.
  EXPECT_TRUE(engine.override(2, "fx2/mix", std::nullopt));
  ASSERT_EQ(engine.liveControls().pending().size(), 2u);
  const std::int64_t deadline = engine.liveControls().pending()[0].deadline;

  engine.dropOverrides(false, deadline - 1);
  EXPECT_TRUE(engine.playNotes().empty());
  // The second override was queued a little after the first, so its deadline can be a little
  // later; the extra second covers both.
  engine.dropOverrides(false, deadline + kSecond);
  EXPECT_EQ(engine.playNotes(),
            (std::vector<std::string>{"an override of \"fx1/mix\" was dropped: no edit defined the control in time",
                                      "an override of \"fx2/mix\" was dropped: no edit defined the control in time"}));

  // A new play drops the waiting ones without a word.
  EXPECT_TRUE(engine.override(0, "fx1/mix", 0.5));
  engine.dropOverrides(true);
  EXPECT_TRUE(engine.liveControls().pending().empty());
  // Still the two notes from before, so the silent drop added none.
  EXPECT_EQ(engine.playNotes().size(), 2u);

  // The end of a play ends the wait.
  engine.setAcceptOverrides(true);
  // Acceptance is turned off here, so the request that was queued above is now refused.
  engine.endPlay();
  EXPECT_FALSE(engine.override(0, "fx1/mix", 0.5));
}

TEST(EngineLiveControlsTest, ThePlaysControlMapIsPublishedWholeWithANewVersion) {
  const auto mix = schedule::testing::prepare(schedule::testing::tracks(1));
  Engine::Impl engine(EngineOptions{});
  EXPECT_EQ(engine.controlMapVersion(), 0u);
  engine.rebuildControlMap(*mix->evaluator);
  EXPECT_EQ(engine.controlMapVersion(), 1u);
  EXPECT_EQ(engine.controlNumber("virtual-stems-vocals"), 1009);
  EXPECT_EQ(engine.controlNumber("bpm"), 146);
  EXPECT_EQ(engine.controlNumber("cfx"), 113);
  EXPECT_EQ(engine.controlNumber("no such control"), std::nullopt);
  // The same evaluator still gives a new version: the number counts rebuilds, not differences.
  engine.rebuildControlMap(*mix->evaluator);
  EXPECT_EQ(engine.controlMapVersion(), 2u);
}

TEST(EngineLiveControlsTest, EveryStoredSettingBumpsTheLiveChangeCounterOnce) {
  Engine::Impl engine(EngineOptions{});
  // One request and the check that reads it back. All rows share one engine, so each skip row also
  // overwrites the lane stored by the one before it.
  struct Row {
    const char* what;
    std::function<void()> request;
    std::function<void()> check;
  };
  // Some inputs are stored in another form and still count as one change: the metronome's last
  // value of 0 reads back as 4, and skip lanes 64 and -7 read back as -1. Clearing the loop is a
  // request of its own, the range {0, 0, false}, not the lack of one.
  const std::vector<Row> rows = {
      {"seek", [&] { engine.seek(17.5, {true, 4.0}); },
       [&] {
         const std::optional<SeekRequest> seek = engine.takeSeekRequest();
         ASSERT_TRUE(seek);
         EXPECT_EQ(seek->beat, 17.5);
         EXPECT_EQ(seek->options, (SeekOptions{true, 4.0}));
         // The caller passes no time; the engine stamps the request itself.
         EXPECT_GT(seek->askedAt, 0);
       }},
      {"loop", [&] { engine.setLoop(8, 24); }, [&] { EXPECT_EQ(engine.takeLoopRequest(), (LoopRange{8, 24, true})); }},
      {"clear loop", [&] { engine.clearLoop(); },
       [&] { EXPECT_EQ(engine.takeLoopRequest(), (LoopRange{0, 0, false})); }},
      {"metronome", [&] { engine.setMetronome({true, 1.0, 0}); },
       [&] { EXPECT_EQ(engine.liveSettingsSnapshot().metronome, (MetronomeSettings{true, 1.0, 4})); }},
      {"preview mode", [&] { engine.setPreviewMode({true, true, 2.0}); },
       [&] { EXPECT_EQ(engine.liveSettingsSnapshot().previewMode, (PreviewModeSettings{true, true, 2.0})); }},
      {"skip lane 63", [&] { engine.skipAutomation(63); }, [&] { EXPECT_EQ(engine.skipLane(), 63); }},
      {"skip lane 64", [&] { engine.skipAutomation(64); }, [&] { EXPECT_EQ(engine.skipLane(), -1); }},
      {"skip lane 5", [&] { engine.skipAutomation(5); }, [&] { EXPECT_EQ(engine.skipLane(), 5); }},
      {"skip lane -7", [&] { engine.skipAutomation(-7); }, [&] { EXPECT_EQ(engine.skipLane(), -1); }},
      {"stem solos", [&] { engine.setStemSolos({{"a0", "vocals"}}); },
       [&] { EXPECT_EQ(*engine.stemSolos().first, (StemSolos{{"a0", "vocals"}})); }},
  };
  for (const Row& row : rows) {
    // Read anew for each row, so only that row's request is counted.
    const std::uint64_t before = engine.liveChangeCount();
    row.request();
    EXPECT_EQ(engine.liveChangeCount(), before + 1) << row.what;
    row.check();
  }
}

TEST(EngineLiveControlsTest, TheSameStemSolosChangeNothingAndASnapshotKeepsItsMap) {
  Engine::Impl engine(EngineOptions{});
  EXPECT_TRUE(engine.stemSolos().first->empty());
  EXPECT_EQ(engine.stemSolos().second, 0u);
  engine.setStemSolos({{"a0", "vocals"}, {"a1", "instrumental"}});
  const auto [snapshot, version] = engine.stemSolos();
  EXPECT_EQ(version, 1u);
  const std::uint64_t changes = engine.liveChangeCount();
  // The same pairs in another order make an equal map, so neither the version nor the counter
  // moves.
  engine.setStemSolos({{"a1", "instrumental"}, {"a0", "vocals"}});
  EXPECT_EQ(engine.liveChangeCount(), changes);
  EXPECT_EQ(engine.stemSolos().second, 1u);
  // A real change must leave the map behind the earlier snapshot as it was, so that a reader can
  // go on using it.
  engine.setStemSolos({{"a0", "drums"}});
  EXPECT_EQ(engine.stemSolos().second, 2u);
  EXPECT_EQ(engine.liveChangeCount(), changes + 1);
  EXPECT_EQ(*snapshot, (StemSolos{{"a0", "vocals"}, {"a1", "instrumental"}}));
  // Clearing is a change too and gets a version of its own.
  engine.setStemSolos({});
  EXPECT_TRUE(engine.stemSolos().first->empty());
  EXPECT_EQ(engine.stemSolos().second, 3u);
}

TEST(EngineLiveControlsTest, AMetronomeVolumeBelowZeroIsRefusedAndStoresNothing) {
  Engine::Impl engine(EngineOptions{});
  // NaN compares false with every number, so a plain test for volume < 0 would let it through.
  for (double volume : {-0.5, std::nan("")}) {
    const std::uint64_t changes = engine.liveChangeCount();
    EXPECT_THROW(engine.setMetronome({true, volume, 3}), std::invalid_argument);
    // The refusal comes before anything is stored, so neither count moves.
    EXPECT_EQ(engine.liveSettingsSnapshot().metronomeChanges, 0u);
    EXPECT_EQ(engine.liveChangeCount(), changes);
  }
  // Zero is the lowest volume accepted.
  engine.setMetronome({true, 0.0, 3});
  EXPECT_EQ(engine.liveSettingsSnapshot().metronomeChanges, 1u);
}

TEST(EngineLiveControlsTest, AMetronomeVolumeReachesTheMetronomeChannelInDecibels) {
  LiveRender render;
  // overridden() dereferences this mixer, so a missing channel has to end the test here.
  ASSERT_NE(render.controller->channels()->mixerFor(32), nullptr);
  struct Row {
    std::optional<double> volume;
    std::optional<double> decibels;
  };
  const double half = 20.0 * std::log10(0.5);
  // A volume of 1.0 is 0 dB and 0.5 is about -6.02 dB. The last row gives no volume and keeps the
  // half set before it, so the order of the rows counts.
  for (const Row& row : std::vector<Row>{{1.0, 0.0}, {0.5, half}, {std::nullopt, half}}) {
    render.engine->setMetronome({true, row.volume, 4});
    render.fence();
    EXPECT_EQ(render.overridden(32, 7), row.decibels);
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
