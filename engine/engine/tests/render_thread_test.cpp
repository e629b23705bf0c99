// The render thread over a real synth session of a generated project: a live render fills the
// output ring up to the fill target and the horizon, its blocks carry their metadata, a note of
// audio put into the stream cache sounds until its channel is muted, a driven render renders up to
// its target, a live render waits at the horizon its start gives, and the end of a live play leaves an
// end marker; a switch replaces the beat times it overtakes, blocks before the render's start are
// dropped, so are those a full ring has no room for while a stop is pending, and overrides posted
// before a live render reach its synth when it starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "engine/engine/engine_impl.h"
#include "engine/engine/play/switch_record.h"
#include "engine/export/synth/synth_session.h"
#include "engine/schedule/controls/control_updates.h"
#include "engine/schedule/export_schedule.h"
#include "engine/schedule/tests/schedule_fixture.h"
#include "engine/synth/engine.h"

namespace tessaro::audio_engine::engine {
namespace {

using namespace std::chrono_literals;

struct Fixture {
  Fixture() : mix(schedule::testing::prepare(schedule::testing::tracks(2))) {
    engine = std::make_unique<Engine::Impl>(EngineOptions{});
  }
  // `heldAtStart`: the render's first horizon is its session's start, as a live play gives it.
  // Returns the session's start time.
  double start(std::int32_t kind, std::uint64_t anchor = 7, double planOffset = 0.25, bool withBeatMap = false,
               bool heldAtStart = false) {
    PlayOptions play;
    play.mode = kind == 0 ? 0 : 1;
    detail::StartRender start;
    start.session = engine->makeSession(mix->project, *mix->evaluator, play);
    const double time = start.session->controller().engine()->time;
    if (heldAtStart) start.horizon = time;
    start.kind = kind;
    start.anchorId = anchor;
    start.planOffset = planOffset;
    start.segmentKey = 11;
    if (withBeatMap) start.beatMap = &mix->settled.beatMap;
    engine->postRender(std::move(start));
    return time;
  }
  // Waits until the ring holds `count` blocks (or times out), then says how many it holds.
  std::uint64_t awaitQueued(std::uint64_t count) {
    for (int wait = 0; wait < 3000 && engine->outputRing().queued() < count; ++wait) std::this_thread::sleep_for(1ms);
    return engine->outputRing().queued();
  }
  std::vector<AudioBlock> take(std::uint64_t count) {
    std::vector<AudioBlock> blocks;
    for (std::uint64_t index = 0; index < count; ++index) {
      AudioBlock block;
      if (engine->outputRing().read(std::span<AudioBlock>(&block, 1)) == 0) break;
      blocks.push_back(block);
      engine->wakeRender();
    }
    return blocks;
  }
  // Live ops and commands travel in rings of their own, and a turn keeps taking commands while
  // they come: a fence is acknowledged after the ops posted before it only once they are all taken.
  void fence() {
    while (engine->liveOpsPending()) std::this_thread::yield();
    const std::uint64_t generation = engine->nextGeneration();
    engine->postRender(detail::Fence{generation});
    engine->awaitRenderGeneration(generation);
  }

  std::unique_ptr<schedule::testing::PlannedMix> mix;
  std::unique_ptr<Engine::Impl> engine;
};

double peak(const AudioBlock& block) {
  double largest = 0;
  for (float sample : block.samples) largest = std::max(largest, std::fabs(double(sample)));
  return largest;
}

TEST(RenderThreadTest, ALiveRenderKeepsTheRingAtTheFillTargetWithTheBlocksMetadata) {
  Fixture fixture;
  fixture.start(0);
  EXPECT_EQ(fixture.awaitQueued(2), 2u);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(fixture.engine->outputRing().queued(), 2u);
  std::vector<AudioBlock> blocks = fixture.take(2);
  EXPECT_EQ(fixture.awaitQueued(2), 2u);
  for (const AudioBlock& block : fixture.take(2)) blocks.push_back(block);
  ASSERT_EQ(blocks.size(), 4u);
  const double d = kBlockSeconds;
  for (std::size_t index = 0; index < blocks.size(); ++index) {
    const BlockMetadata& meta = blocks[index].meta;
    EXPECT_EQ(meta.sequence, index);
    EXPECT_EQ(meta.anchorId, 7u);
    EXPECT_EQ(meta.segmentKey, 11u);
    EXPECT_EQ(meta.planOffset, 0.25);
    EXPECT_DOUBLE_EQ(meta.mixTime, meta.time - 0.25);
    EXPECT_EQ(meta.endFlag, 0);
    EXPECT_EQ(meta.masterLatency, -1.0);
    if (index > 0) {
      EXPECT_NEAR(meta.time - blocks[index - 1].meta.time, d, 1e-9);
    }
    EXPECT_EQ(peak(blocks[index]), 0.0);
  }
}

TEST(RenderThreadTest, TheHorizonHoldsTheRenderAndAFenceAcknowledges) {
  Fixture fixture;
  fixture.engine->postRender(detail::Horizon{0.0});
  fixture.start(0);
  fixture.fence();
  fixture.engine->postRender(detail::Horizon{0.0});
  std::this_thread::sleep_for(30ms);
  const std::uint64_t held = fixture.engine->outputRing().queued();
  fixture.take(held);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(fixture.engine->outputRing().queued(), 0u);
  fixture.engine->postRender(detail::Horizon{1e9});
  EXPECT_EQ(fixture.awaitQueued(2), 2u);
}

// A turn of the render thread may take a live render's start before the commands after it (its first
// beats, a horizon) are posted: the render waits at the horizon it started with.
TEST(RenderThreadTest, ALiveRenderStartsHeldAtTheHorizonItsStartGives) {
  Fixture fixture;
  fixture.start(0, 7, 0.25, false, true);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(fixture.engine->outputRing().queued(), 0u) << "rendered before any beat was posted";
  fixture.engine->postRender(detail::Horizon{1e9});
  EXPECT_EQ(fixture.awaitQueued(2), 2u);
}

TEST(RenderThreadTest, ANoteOfCachedAudioSoundsUntilItsChannelIsMuted) {
  Fixture fixture;
  fixture.engine->postRender(detail::Horizon{0.0});
  fixture.start(0, 7, 0.0);
  auto plane = std::make_shared<std::vector<float>>(44100 * 4, 0.25f);
  fixture.engine->postRender(detail::CachePutShared{"tone", 0, 0, 44100 * 4, plane, plane});
  detail::Note note;
  note.time = 0.2;
  note.releaseTime = 100.0;
  note.note.channel = 0;
  note.note.source = "tone";
  fixture.engine->postRender(std::move(note));
  // An override of the lane's control 300 is reported with the lane's control values.
  fixture.engine->postOp(LiveOp::override(0, 300, 0.625));
  fixture.engine->postRender(detail::Horizon{1e9});
  double loudest = 0;
  float loudestLevel = 0;
  float loudestLane = 0;
  float quietLane = 0;
  bool overrideReported = false;
  for (int round = 0; round < 10; ++round) {
    fixture.awaitQueued(2);
    for (const AudioBlock& block : fixture.take(2)) loudest = std::max(loudest, peak(block));
    const EngineStatistics statistics = fixture.engine->statsSnapshot();
    loudestLevel = std::max({loudestLevel, statistics.masterLevels[0], statistics.masterLevels[1]});
    for (std::size_t lane = 0; lane < statistics.laneLevels.size(); ++lane) {
      EXPECT_EQ(statistics.laneLevels[lane].lane, static_cast<std::int32_t>(lane));
    }
    loudestLane = std::max(loudestLane, statistics.laneLevels[0].levels[0]);
    quietLane = std::max(quietLane, statistics.laneLevels[1].levels[0]);
    const ControlValues values = fixture.engine->controlValuesSnapshot();
    for (std::uint32_t index = 0; index < values.count; ++index) {
      const ControlValue& entry = values.entries[index];
      if (entry.lane == 0 && entry.control == 300 && entry.value == 0.625f) overrideReported = true;
    }
  }
  EXPECT_GT(loudest, 0.01);
  EXPECT_GT(loudestLevel, 0.01) << "the statistics carry the master's peaks";
  EXPECT_GT(loudestLane, 0.01) << "and the lane's";
  EXPECT_EQ(quietLane, 0.0f) << "a lane without a note";
  EXPECT_TRUE(overrideReported);
  fixture.engine->postOp(LiveOp::channelMute(0, true));
  fixture.fence();
  fixture.take(fixture.engine->outputRing().queued());
  fixture.engine->postRender(detail::Horizon{1e9});
  double muted = 0;
  for (int round = 0; round < 10; ++round) {
    fixture.awaitQueued(2);
    const std::vector<AudioBlock> blocks = fixture.take(2);
    // Blocks rendered before the mute may still be queued; the last ones are silent.
    if (round >= 5) {
      for (const AudioBlock& block : blocks) muted = std::max(muted, peak(block));
    }
  }
  EXPECT_LT(muted, 1e-3);
  fixture.awaitQueued(2);
  const EngineStatistics statistics = fixture.engine->statsSnapshot();
  EXPECT_LT(std::max(statistics.masterLevels[0], statistics.masterLevels[1]), 1e-3f);
}

TEST(RenderThreadTest, ADrivenRenderRendersUpToItsTarget) {
  Fixture fixture;
  fixture.start(1);
  const double d = kBlockSeconds;
  fixture.engine->renderToAndWait(3.5 * d);
  EXPECT_GE(fixture.engine->renderedUpTo(), 3.5 * d);
  const std::uint64_t rendered = fixture.awaitQueued(3);
  EXPECT_GE(rendered, 3u);
  EXPECT_LE(rendered, 5u);
  // Idle (no driven render): the ticket is acknowledged at once.
  fixture.engine->postRender(detail::StopRender{fixture.engine->nextGeneration()});
  fixture.engine->renderToAndWait(100.0);
}

void expectSameMetadata(const BlockMetadata& published, const BlockMetadata& block, const char* what) {
  EXPECT_EQ(published.sequence, block.sequence) << what;
  EXPECT_EQ(published.anchorId, block.anchorId) << what;
  EXPECT_EQ(published.time, block.time) << what;
  EXPECT_EQ(published.planOffset, block.planOffset) << what;
  EXPECT_EQ(published.mixTime, block.mixTime) << what;
  EXPECT_EQ(published.beat, block.beat) << what;
  EXPECT_EQ(published.masterLatency, block.masterLatency) << what;
  EXPECT_EQ(published.mixerLatency, block.mixerLatency) << what;
  EXPECT_EQ(published.endFlag, block.endFlag) << what;
  EXPECT_EQ(published.readMisses, block.readMisses) << what;
  EXPECT_EQ(published.segmentKey, block.segmentKey) << what;
}

TEST(RenderThreadTest, EveryBlockPublishesItsStatisticsAndControlValues) {
  struct Case {
    const char* what;
    std::int32_t kind;
    std::uint64_t anchor;
    double planOffset;
    bool withBeatMap;
    double targetBlocks;  // driven renders; a live one renders up to the fill target
  };
  const std::vector<Case> cases = {
      {"a driven render over part of a block", 1, 7, 0.25, true, 3.5},
      {"a driven render of one block without a beat map", 1, 9, 0.0, false, 1.0},
      {"a driven render of a full ring's worth", 1, 12, -1.0, true, 6.0},
      {"a live render at its fill target", 0, 5, 0.25, true, 0.0},
  };
  for (const Case& entry : cases) {
    Fixture fixture;
    EXPECT_EQ(fixture.engine->statsSnapshot().renderCount, 0u) << entry.what;
    fixture.start(entry.kind, entry.anchor, entry.planOffset, entry.withBeatMap);
    if (entry.kind == 1) {
      fixture.engine->renderToAndWait(entry.targetBlocks * kBlockSeconds);
    } else {
      fixture.awaitQueued(2);
      std::this_thread::sleep_for(30ms);
    }
    const std::uint64_t queued = fixture.engine->outputRing().queued();
    const EngineStatistics statistics = fixture.engine->statsSnapshot();
    const ControlValues values = fixture.engine->controlValuesSnapshot();
    const std::vector<AudioBlock> blocks = fixture.take(queued);
    ASSERT_FALSE(blocks.empty()) << entry.what;
    EXPECT_EQ(statistics.renderCount, blocks.size()) << entry.what;
    EXPECT_EQ(statistics.queuedBlocks, blocks.size()) << entry.what;
    expectSameMetadata(statistics.lastBlock, blocks.back().meta, entry.what);
    EXPECT_EQ(statistics.lastBlock.anchorId, entry.anchor) << entry.what;
    EXPECT_EQ(statistics.lastBlock.sequence, blocks.size() - 1) << entry.what;
    const double mixTime = statistics.lastBlock.time - entry.planOffset;
    EXPECT_EQ(statistics.lastBlock.beat, entry.withBeatMap ? fixture.mix->settled.beatMap.beatAt(mixTime) : 0.0)
        << entry.what;
    EXPECT_EQ(statistics.coverageMisses, statistics.sourceReadMisses + statistics.stretchedReadMisses) << entry.what;
    EXPECT_EQ(statistics.coverageMisses, statistics.lastBlock.readMisses) << entry.what;
    EXPECT_EQ(statistics.ringOverruns, fixture.engine->producerWaits()) << entry.what;
    EXPECT_EQ(values.header, statistics.renderCount) << entry.what;
  }
}

TEST(RenderThreadTest, EachWindowOfLiveBlocksPublishesItsRenderTimes) {
  Fixture fixture;
  fixture.start(0);
  EngineStatistics statistics;
  for (int round = 0; round < 100 && statistics.blocks == 0; ++round) {
    fixture.awaitQueued(2);
    fixture.take(2);
    statistics = fixture.engine->statsSnapshot();
  }
  EXPECT_EQ(statistics.blocks, 22);
  EXPECT_GE(statistics.renderCount, 22u);
  EXPECT_GT(statistics.meanMs, 0.0);
  EXPECT_GE(statistics.maxMs, statistics.meanMs);
  EXPECT_LE(statistics.deviationMs, statistics.maxMs);
}

TEST(RenderThreadTest, TheEndOfALivePlayLeavesAnEndMarkerAndRetiresThePlay) {
  Fixture fixture;
  fixture.start(0);
  fixture.awaitQueued(2);
  fixture.take(2);
  fixture.awaitQueued(2);
  fixture.engine->setLivePlayActive(true);
  std::atomic<bool> ended{false};
  fixture.engine->post([&] {
    fixture.engine->endPlay();
    ended = true;
  });
  std::vector<AudioBlock> blocks;
  for (int wait = 0; wait < 3000 && !ended.load(); ++wait) {
    for (const AudioBlock& block : fixture.take(8)) blocks.push_back(block);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(ended.load());
  for (const AudioBlock& block : fixture.take(8)) blocks.push_back(block);
  ASSERT_FALSE(blocks.empty());
  const AudioBlock& marker = blocks.back();
  EXPECT_EQ(marker.meta.endFlag, 1);
  EXPECT_EQ(marker.meta.sequence, blocks[blocks.size() - 2].meta.sequence + 1);
  EXPECT_EQ(peak(marker), 0.0);
  EXPECT_EQ(fixture.engine->playState(), kPlayEnded);
}

}  // namespace
}  // namespace tessaro::audio_engine::engine

namespace tessaro::audio_engine::engine {
namespace {

TEST(RenderThreadTest, APostedBeatBringsItsNotesToTheSynth) {
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later);
    Fixture fixture;
    schedule::ExportSchedule schedule = fixture.mix->plan();
    schedule::ControlUpdates updates(schedule, fixture.mix->settled, fixture.mix->evaluator);
    PlayOptions play;
    play.mode = 1;
    detail::StartRender start;
    start.session = fixture.engine->makeSession(fixture.mix->project, *fixture.mix->evaluator, play);
    synth::SynthController& controller = start.session->controller();
    controller.skipSourceCheck = true;
    start.kind = 1;
    fixture.engine->postRender(std::move(start));
    ASSERT_GE(schedule.beats.size(), 4u);
    std::uint64_t notes = 0;
    for (std::uint64_t beat = 0; beat < 4; ++beat) {
      notes += schedule.beats[beat].noteCount;
      // Notes that start before +inf are all left out.
      fixture.engine->postBeat(schedule, updates, beat, nullptr, -INFINITY, -1, later ? INFINITY : -INFINITY);
    }
    ASSERT_GT(notes, 0u);
    // The device side takes the blocks meanwhile: a full ring holds a driven render back.
    std::atomic<bool> done{false};
    std::thread device([&] {
      while (!done.load()) {
        fixture.take(8);
        std::this_thread::sleep_for(1ms);
      }
    });
    fixture.engine->renderToAndWait(schedule.beats[3].renderTime);
    fixture.fence();
    done = true;
    device.join();
    EXPECT_EQ(controller.engine()->activeCount > 0, !later);
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::engine

namespace tessaro::audio_engine::engine {
namespace {

TEST(RenderThreadTest, AControlTableMovesTheOverridesItRenumbers) {
  Fixture fixture;
  fixture.engine->postRender(detail::Horizon{0.0});
  PlayOptions play;
  detail::StartRender start;
  start.session = fixture.engine->makeSession(fixture.mix->project, *fixture.mix->evaluator, play);
  synth::SynthController& controller = start.session->controller();
  auto table = std::make_unique<exporter::ControlTable>(start.session->config().controls);
  start.kind = 0;
  fixture.engine->postRender(std::move(start));
  for (std::int32_t control : {1024, 1025, 1026}) fixture.engine->postOp(LiveOp::override(0, control, 0.5));
  // Live ops and commands travel in rings of their own: the fence orders the two.
  fixture.fence();
  table->renumbered = {{1024, 1030}, {1025, 0}};
  fixture.engine->postRender(detail::ControlTableCommand{std::move(table)});
  fixture.fence();
  const synth::ControlHandler& controls = *controller.channels()->mixerFor(0)->controls;
  EXPECT_TRUE(controls.hasOverride(1030));
  EXPECT_FALSE(controls.hasOverride(1024));
  EXPECT_FALSE(controls.hasOverride(1025));
  EXPECT_TRUE(controls.hasOverride(1026));
}

}  // namespace
}  // namespace tessaro::audio_engine::engine

namespace tessaro::audio_engine::engine {
namespace {

TEST(RenderThreadTest, AFailingCommandStopsTheRenderAndFailsThePlayOnce) {
  Fixture fixture;
  fixture.start(0);
  fixture.engine->setLivePlayActive(true);
  detail::Note note;
  note.time = 1.0;
  note.note.channel = 99;
  fixture.engine->postRender(std::move(note));
  for (int wait = 0; wait < 3000 && fixture.engine->playState() != kPlayFailed; ++wait) {
    fixture.take(8);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(fixture.engine->playState(), kPlayFailed);
  EXPECT_EQ(fixture.engine->playNotes().back(),
            "the render stopped: StudioChannels.addNote: no mixer for channel 99");
  EXPECT_FALSE(fixture.engine->livePlayActive());
  // Without a render the next commands do nothing but acknowledge.
  fixture.fence();
  fixture.engine->renderToAndWait(10.0);
  EXPECT_EQ(fixture.engine->playNotes().size(), 1u);
}

}  // namespace
}  // namespace tessaro::audio_engine::engine

namespace tessaro::audio_engine::engine {
namespace {

TEST(RenderThreadTest, ASlotCutStopsThatSlotsVoicesOnly) {
  for (const std::int32_t cutSlot : {3, 4}) {
    SCOPED_TRACE(cutSlot);
    Fixture fixture;
    fixture.engine->postRender(detail::Horizon{0.0});
    fixture.start(0, 7, 0.0);
    auto plane = std::make_shared<std::vector<float>>(44100 * 8, 0.25f);
    fixture.engine->postRender(detail::CachePutShared{"tone", 0, 0, 44100 * 8, plane, plane});
    detail::Note note;
    note.time = 0.2;
    note.releaseTime = 100.0;
    note.note.channel = 0;
    note.note.source = "tone";
    note.slot = 3;
    fixture.engine->postRender(std::move(note));
    fixture.engine->postRender(detail::Horizon{1e9});
    for (int round = 0; round < 10; ++round) {
      fixture.awaitQueued(2);
      fixture.take(2);
    }
    fixture.engine->postRender(detail::SlotCut{cutSlot, 0.0, 0.0});
    double late = 0;
    for (int round = 0; round < 12; ++round) {
      fixture.awaitQueued(2);
      const std::vector<AudioBlock> blocks = fixture.take(2);
      if (round >= 6) {
        for (const AudioBlock& block : blocks) late = std::max(late, peak(block));
      }
    }
    if (cutSlot == 3) {
      EXPECT_LT(late, 1e-3);
    } else {
      EXPECT_GT(late, 0.01);
    }
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::engine

namespace tessaro::audio_engine::engine {
namespace {

// A switch takes back the beat times not yet read at or after its own time (those of the segment
// it replaces, one of them at the very time), so that its anchor, segment key and plan offset hold
// from the switch on; a beat-time ring that is full switches at once, one with room at the switch.
TEST(RenderThreadTest, ASwitchReplacesTheUnreadBeatTimesFromItsTimeAndAFullRingSwitchesAtOnce) {
  struct Row {
    const char* what;
    std::vector<double> beatTimes;  // in blocks after the start
    double switchBlock;
    bool switchesAtOnce;
  };
  std::vector<double> full(256), allButOne(255);
  for (std::size_t index = 0; index < full.size(); ++index) full[index] = 100.0 + static_cast<double>(index);
  std::copy_n(full.begin(), allButOne.size(), allButOne.begin());
  const std::vector<Row> rows = {
      {"beat times at and after the switch", {5.0, 6.0}, 5.0, false},
      {"a ring with room for the switch", allButOne, 1000.0, false},
      {"a full ring", full, 1000.0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Fixture fixture;
    const double d = kBlockSeconds;
    const double t0 = fixture.start(0, 7, 0.25, false, true);
    for (const double block : row.beatTimes) fixture.engine->postRender(detail::BeatTime{1.0 + block, t0 + block * d});
    SwitchRecord record;
    record.switchTime = t0 + row.switchBlock * d;
    record.successorEarliestStart = record.switchTime;
    record.successorAnchorId = 21;
    record.successorPlanOffset = 2.0;
    record.successorSegmentKey = 31;
    fixture.engine->postRender(detail::SegmentEnd{record});
    fixture.engine->postRender(detail::Horizon{1e9});
    std::vector<AudioBlock> blocks;
    while (blocks.size() < 10 && fixture.awaitQueued(2) > 0) {
      for (const AudioBlock& block : fixture.take(2)) blocks.push_back(block);
    }
    ASSERT_EQ(blocks.size(), 10u);
    for (const AudioBlock& block : blocks) {
      const bool switched = row.switchesAtOnce || block.meta.time >= record.switchTime - 1e-6;
      EXPECT_EQ(block.meta.anchorId, switched ? 21u : 7u) << block.meta.time;
      EXPECT_EQ(block.meta.segmentKey, switched ? 31u : 11u) << block.meta.time;
      EXPECT_EQ(block.meta.planOffset, switched ? 2.0 : 0.25) << block.meta.time;
    }
    EXPECT_EQ(blocks.back().meta.anchorId, row.switchBlock < 10 || row.switchesAtOnce ? 21u : 7u)
        << "a switch within the ten blocks is heard in them";
  }
}

// A committed block that starts more than 1e-6 s before the render's start is dropped: the first
// block in the ring is the first one from the start on, and it is the render's block 0.
TEST(RenderThreadTest, BlocksBeforeTheRendersStartAreDropped) {
  struct Row {
    const char* what;
    double startBlocks;  // the render's start, in blocks after the session's
    double firstBlock;   // the first block in the ring
  };
  for (const Row& row : {Row{"within a block", 2.5, 3.0}, Row{"just after a block's start", 2.0 + 5e-7 / kBlockSeconds, 2.0},
                         Row{"at the session's start", 0.0, 0.0}}) {
    SCOPED_TRACE(row.what);
    Fixture fixture;
    detail::StartRender start;
    start.session = fixture.engine->makeSession(fixture.mix->project, *fixture.mix->evaluator, PlayOptions{});
    const double t0 = start.session->controller().engine()->time;
    start.kind = 0;
    start.anchorId = 7;
    start.start = t0 + row.startBlocks * kBlockSeconds;
    fixture.engine->postRender(std::move(start));
    // The render stops at the fill target of 2 until blocks are taken.
    ASSERT_EQ(fixture.awaitQueued(2), 2u);
    EXPECT_EQ(fixture.engine->statsSnapshot().renderCount, 2u) << "the dropped blocks publish nothing";
    const std::vector<AudioBlock> blocks = fixture.take(2);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_NEAR(blocks[0].meta.time, t0 + row.firstBlock * kBlockSeconds, 1e-9);
    EXPECT_EQ(blocks[0].meta.sequence, 0u);
    EXPECT_EQ(blocks[1].meta.sequence, 1u);
  }
}

// A render that finds the ring full while a stop is pending drops its blocks instead of waiting
// for the device: a driven render reaches its target, and the end of the play leaves no marker.
TEST(RenderThreadTest, WhileAStopIsPendingARenderDropsTheBlocksAFullRingHasNoRoomFor) {
  Fixture fixture;
  const double t0 = fixture.start(1);
  const std::uint64_t rendered = fixture.engine->nextGeneration();
  fixture.engine->postRender(detail::RenderTo{t0 + 40 * kBlockSeconds, rendered});
  const std::uint64_t room = fixture.engine->outputRing().slotCount() - 1;
  for (int wait = 0; wait < 3000 && fixture.engine->producerWaits() == 0; ++wait) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GT(fixture.engine->producerWaits(), 0u) << "the render waits for room";
  EXPECT_EQ(fixture.engine->outputRing().queued(), room);
  fixture.engine->interrupt([](std::uint64_t) {});
  for (int wait = 0; wait < 10000 && fixture.engine->renderedUpTo() < t0 + 40 * kBlockSeconds; ++wait) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(fixture.engine->renderedUpTo(), t0 + 40 * kBlockSeconds) << "the render went on to its target";
  fixture.engine->awaitRenderGeneration(rendered);
  const std::uint64_t ended = fixture.engine->nextGeneration();
  fixture.engine->postRender(detail::EndLive{ended});
  fixture.engine->awaitRenderGeneration(ended);
  EXPECT_EQ(fixture.engine->statsSnapshot().renderCount, room) << "the dropped blocks publish nothing";
  const std::vector<AudioBlock> blocks = fixture.take(room + 1);
  ASSERT_EQ(blocks.size(), room);
  for (std::size_t index = 0; index < blocks.size(); ++index) {
    EXPECT_EQ(blocks[index].meta.sequence, index);
    EXPECT_NEAR(blocks[index].meta.time, t0 + static_cast<double>(index) * kBlockSeconds, 1e-9);
    EXPECT_EQ(blocks[index].meta.endFlag, 0);
  }
  fixture.engine->clearInterrupt();
}

// Overrides that arrive while no render exists only go into the table: the next live render takes
// those whose channel its synth has (channel 40 is none of this synth's), a driven render none.
TEST(RenderThreadTest, OverridesPostedBeforeALiveRenderAreAppliedWhenItStarts) {
  for (const std::int32_t kind : {0, 1}) {
    SCOPED_TRACE(kind);
    Fixture fixture;
    fixture.engine->postOp(LiveOp::override(3, 1024, 0.5));
    fixture.engine->postOp(LiveOp::override(40, 1024, 0.5));
    fixture.fence();
    PlayOptions play;
    play.mode = kind;
    detail::StartRender start;
    start.session = fixture.engine->makeSession(fixture.mix->project, *fixture.mix->evaluator, play);
    synth::SynthController& controller = start.session->controller();
    start.kind = kind;
    start.horizon = controller.engine()->time;
    fixture.engine->postRender(std::move(start));
    fixture.fence();
    ASSERT_EQ(controller.channels()->mixerFor(40), nullptr);
    EXPECT_EQ(controller.channels()->mixerFor(3)->controls->hasOverride(1024), kind == 0);
    EXPECT_TRUE(fixture.engine->playNotes().empty());
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
