// The statistics and control values that the engine publishes for the session: the render
// thread's fields pass through, the snapshot lays the engine's live values over them, and a copy
// under the sequence counter is never torn while the writer publishes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "engine/engine/device/sequence_published.h"
#include "engine/engine/engine_impl.h"

namespace tessaro::audio_engine::engine {
namespace {

// Publishes statistics and control values in the render thread's place and reads them back through
// the engine's snapshots. putBlock() plays the renderer: it fills the metadata of the slot at the
// write index and only then advances the index, which hands the slot to the reader. Pulling a
// block takes it off the queue and ends the wait for its anchor. The last test leaves the engine
// out and runs a writer thread against a reader on SequencePublished alone.
void putBlock(Engine::Impl& engine, std::uint64_t sequence) {
  OutputRing& ring = engine.outputRing();
  AudioBlock& block = ring.slot(ring.writeIndex());
  block.meta = BlockMetadata{};
  block.meta.sequence = sequence;
  block.meta.anchorId = 1;
  ring.advanceWrite();
}

TEST(EngineStatisticsTest, TheSnapshotKeepsTheRenderThreadsFieldsAndOverlaysTheEnginesOwn) {
  Engine::Impl engine(EngineOptions{});
  EngineStatistics published;
  published.renderCount = 5;
  published.lastBlock.sequence = 9;
  published.masterLevels[2] = 0.5f;
  published.laneLevels[17].lane = 3;
  published.ringOverruns = 4;
  published.meanMs = 0.003;
  published.blocks = 12;
  published.fromTimeAdjustments = 2;
  // Wrong on purpose, as is the next value: the snapshot must replace them with the idle state and
  // the 3 blocks queued below.
  published.playState = 99;  // the snapshot's own
  published.queuedBlocks = 99;
  engine.publishStatistics(published);
  for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) putBlock(engine, sequence);
  const HeardRecord record{0.1, 0.02, 0.3, 16.0, 2, 0.05, 4};
  // Waits for anchor 1, the id that putBlock() gives its blocks. They are in the ring already, but
  // the latency stays 0 until one is pulled.
  engine.awaitPlayHeard(1, 1, record);
  engine.liveCounters().editsSpliced.store(6);
  engine.liveCounters().primedLanes.store(8);

  EngineStatistics statistics = engine.statsSnapshot();
  EXPECT_EQ(statistics.renderCount, 5u);
  EXPECT_EQ(statistics.lastBlock.sequence, 9u);
  EXPECT_EQ(statistics.masterLevels[2], 0.5f);
  EXPECT_EQ(statistics.laneLevels[17].lane, 3);
  EXPECT_EQ(statistics.ringOverruns, 4u);
  EXPECT_EQ(statistics.meanMs, 0.003);
  EXPECT_EQ(statistics.blocks, 12);
  EXPECT_EQ(statistics.fromTimeAdjustments, 2u);
  EXPECT_EQ(statistics.playState, kPlayIdle);
  EXPECT_EQ(statistics.queuedBlocks, 3u);
  EXPECT_EQ(statistics.fillTarget, 2u);
  EXPECT_EQ(statistics.playHeard.anchorId, 1u);
  EXPECT_EQ(statistics.playHeard.latency, 0.0) << "not heard yet";
  EXPECT_EQ(statistics.playHeard.record.targetBeat, 16.0);
  EXPECT_EQ(statistics.playHeard.record.ringBlocks, -1) << "the render thread's count, none before the anchor's first block";
  EXPECT_EQ(statistics.seekHeard.anchorId, 0u);
  EXPECT_EQ(statistics.editsSpliced, 6u);
  EXPECT_EQ(statistics.primedLanes, 8u);

  AudioBlock block;
  // Takes the first of the three blocks, so two stay queued and the play of anchor 1 gets its
  // latency.
  ASSERT_EQ(engine.pullBlocks(std::span<AudioBlock>(&block, 1)), 1u);
  statistics = engine.statsSnapshot();
  EXPECT_EQ(statistics.queuedBlocks, 2u);
  EXPECT_GT(statistics.playHeard.latency, 0.0);
  EXPECT_EQ(Engine::statsOf(engine.statisticsBlock()).renderCount, 5u);
}

TEST(EngineStatisticsTest, TheHoldComesFromThePlayElseFromTheCoverageBlock) {
  struct Case {
    const char* name;
    std::optional<double> hold;
    std::optional<double> blocked;
    bool stems;
    std::uint8_t holding;
    double position;  // NaN: none
    std::uint8_t waitingForStems;
  };
  // The play's hold wins over the coverage block: 4.0 and 9.0 together give 4.0. Waiting for stems
  // shows only while something holds, so the first case sets it and still expects 0.
  const double none = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, true, 0, none, 0},
      {"the play's hold", 4.0, 9.0, false, 1, 4.0, 0},
      {"the coverage block", std::nullopt, 9.0, true, 1, 9.0, 1},
      {"the play's hold, waiting for stems", 4.0, std::nullopt, true, 1, 4.0, 1},
  };
  for (const Case& c : cases) {
    Engine::Impl engine(EngineOptions{});
    engine.setHold(c.hold);
    engine.setCoverageBlocked(c.blocked);
    engine.setWaitingForStems(c.stems);
    const EngineStatistics statistics = engine.statsSnapshot();
    EXPECT_EQ(statistics.holding, c.holding) << c.name;
    // NaN is unequal even to itself, so it needs a check of its own.
    if (std::isnan(c.position)) {
      EXPECT_TRUE(std::isnan(statistics.holdPosition)) << c.name;
    } else {
      EXPECT_EQ(statistics.holdPosition, c.position) << c.name;
    }
    EXPECT_EQ(statistics.waitingForStems, c.waitingForStems) << c.name;
    // Only the play's hold is counted; a coverage block alone leaves 0.
    EXPECT_EQ(statistics.holds, c.hold ? 1u : 0u) << c.name;
  }
}

TEST(EngineStatisticsTest, ControlValuesPassThroughAsPublished) {
  Engine::Impl engine(EngineOptions{});
  EXPECT_EQ(engine.controlValuesSnapshot().count, 0u);
  ControlValues values;
  values.header = 7;
  values.count = 2;
  // Entry 0 keeps its defaults; filling the second one shows that the copy reaches past the first.
  values.entries[1] = ControlValue{3, 11, 0.25f};
  engine.publishControlValues(values);
  const ControlValues copy = engine.controlValuesSnapshot();
  EXPECT_EQ(copy.header, 7u);
  EXPECT_EQ(copy.count, 2u);
  EXPECT_EQ(copy.entries[1].lane, 3);
  EXPECT_EQ(copy.entries[1].control, 11);
  EXPECT_EQ(copy.entries[1].value, 0.25f);
}

// The writer gives all words the same number, so a copy that mixes two publications shows unequal
// words. 35 words of 8 bytes make 280 bytes, too many for one atomic load.
struct Uniform {
  std::uint64_t words[35] = {};
};

TEST(EngineStatisticsTest, ACopyUnderTheSequenceCounterIsNeverTorn) {
  SequencePublished<Uniform> published;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    Uniform value;
    for (std::uint64_t k = 1; !stop.load(); ++k) {
      for (std::uint64_t& word : value.words) word = k;
      published.publish(value);
    }
  });
  // Starting from 0 allows copies made before the writer's first publish, whose number is 1.
  std::uint64_t last = 0;
  for (int read = 0; read < 20000; ++read) {
    const Uniform copy = published.read();
    for (const std::uint64_t word : copy.words) ASSERT_EQ(word, copy.words[0]) << "read " << read;
    // The reader may skip values or see one twice; only a step back is an error.
    ASSERT_GE(copy.words[0], last) << "copies never go back";
    last = copy.words[0];
  }
  stop.store(true);
  // The counter is checked after the join, when no publish can be under way; it must then be even.
  writer.join();
  EXPECT_EQ(published.counter() % 2, 0u);
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
