// The controller: blocks delivered once each and in order, to a sink or a record callback; renders
// up to a time, halts, stops before missing source frames, defers delivery while effects work is
// queued, and survives a record callback that keeps failing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/synth/synth_controller.h"
#include "engine/synth/tests/async_effects_host.h"
#include "engine/synth/tests/synth_test_support.h"

namespace tessaro::audio_engine::synth {
namespace {

// Builds options for tests that run the controller with blocks of 256 frames, about 5.8 ms each at
// 44100 Hz. The slot count is raised from the 256 of smallOptions to 512.
SynthControllerOptions controllerOptions(std::int32_t blockSize = 256) {
  SynthControllerOptions options;
  options.synth = testing::smallOptions(blockSize);
  options.synth.slotsPerChunk = 512;
  return options;
}

// Channels 0 to 2 are tracks and 3 is the sound effect channel, so a test's notes must use
// channels 0 to 2 to sound on a track.
StudioChannelsOptions deskOptions(bool effects = false) {
  StudioChannelsOptions options;
  options.useEffectsHost = effects;
  options.spectralEq = false;
  options.flanger = false;
  options.trackChannelCount = 3;
  options.soundEffectChannel = 3;
  options.controlHorizon = 1.0;
  return options;
}

// Records what a device ring would receive.
class RecordingSink : public BlockSink {
 public:
  // Each buffer is a vector of its own. When the outer vector grows it moves the inner ones, which
  // keeps their storage, so pointers handed out earlier stay valid. The 4096 floats leave room
  // beyond the 512 of a stereo block of 256 frames.
  Buffer nextBuffer() override {
    blocks.emplace_back(4096, 0.0f);
    return Buffer{blocks.back().data(), 4096};
  }
  void commit(const BlockCommit& commit) override { commits.push_back(commit); }
  std::vector<std::vector<float>> blocks;
  std::vector<BlockCommit> commits;
};

// The cache is declared before the controller that holds a pointer to it, so it is destroyed after
// the controller.
struct ControllerDesk {
  explicit ControllerDesk(bool effects = false, std::int32_t blockSize = 256) : controller(controllerOptions(blockSize)) {
    // The sine lasts about 4.5 s, longer than the stretches rendered from it, and its amplitude of
    // 0.5 is what the peak check in the first test relies on.
    testing::putSine(cache, "sine", 200000, 440.0, 0.5);
    controller.setup(deskOptions(effects), {}, &cache, 44100.0, 1);
    controller.blockSink = &sink;
  }
  // The release is a time on the engine's clock, not a length: play(1.0, 3.0) ends at 3. The
  // default of 0.0 does not cut the note short, even when it starts later than 0.
  SynthNote* play(double start, double release = 0.0) {
    NoteRecord record;
    record.source = "sine";
    record.channel = 1;
    return controller.addNote(start, record, release, 0.1);
  }
  StreamCache cache;
  SynthController controller;
  RecordingSink sink;
};

TEST(SynthController, RendersEveryBlockThatStartsByTheTimeAndDeliversEachOnceInOrder) {
  ControllerDesk desk;
  ASSERT_TRUE(desk.controller.ready());
  // Both a sink and a callback are given here, and the callback fails the test if it is called,
  // which proves that the sink takes precedence.
  desk.controller.start([](std::vector<float>, const RecordMetaData&) { FAIL() << "the sink takes the blocks"; });
  Engine& engine = *desk.controller.engine();
  const double d = engine.blockDuration;
  EXPECT_DOUBLE_EQ(engine.time, d);  // start puts the engine one block in
  desk.play(d);
  // Below the engine's time: nothing; at it: exactly one block.
  EXPECT_EQ(desk.controller.renderUntil(d / 2).reached, d);
  EXPECT_TRUE(desk.sink.commits.empty());
  // The limit is inclusive: the block starting exactly at d is rendered, which moves the engine's
  // time on to 2d.
  EXPECT_DOUBLE_EQ(desk.controller.renderUntil(d).reached, 2 * d);
  ASSERT_EQ(desk.sink.commits.size(), 1u);
  // Blocks starting at 2d, 3d, 4d, 5d and 6d qualify, five more on top of the one already
  // delivered.
  desk.controller.renderUntil(6.5 * d);
  ASSERT_EQ(desk.sink.commits.size(), 6u);
  for (std::size_t i = 0; i < desk.sink.commits.size(); ++i) {
    EXPECT_EQ(desk.sink.commits[i].blockIndex, static_cast<std::int64_t>(i));
    // Block indices count from 0 while time begins one block in, so block i starts at (i + 1) * d.
    EXPECT_NEAR(desk.sink.commits[i].time, (i + 1) * d, 1e-12);
  }
  float peak = 0.0f;
  for (const auto& block : desk.sink.blocks) {
    // Only the first 512 floats are read: 256 frames of interleaved left and right. The rest of
    // the buffer is the sink's own zero padding.
    for (int i = 0; i < 512; ++i) peak = std::max(peak, std::fabs(block[i]));
  }
  EXPECT_GT(peak, 0.3f);
}

TEST(SynthController, AfterAHaltNothingRenders) {
  ControllerDesk desk;
  // An empty callback is enough here because the desk has already set a sink.
  desk.controller.start({});
  desk.play(0.0);
  desk.controller.renderUntil(0.1);
  const std::size_t delivered = desk.sink.commits.size();
  EXPECT_TRUE(desk.controller.halt());
  const double before = desk.controller.engine()->time;
  // The engine still exists after a halt and its clock stands still, so even a distant target
  // returns the time at which it stopped.
  EXPECT_EQ(desk.controller.renderUntil(10.0).reached, before);
  EXPECT_EQ(desk.sink.commits.size(), delivered);
}

TEST(SynthController, ARenderStopsBeforeABlockThatWouldMissSourceFrames) {
  ControllerDesk desk;
  desk.controller.start({});
  NoteRecord record;
  record.source = "later";
  record.channel = 0;
  desk.controller.addNote(0.0, record, 0.0, 0.0);
  // With a sample rate but no frames the source is known yet has nothing to play, which is what
  // makes the render report a shortfall.
  desk.cache.setSampleRate("later", 44100.0);
  const RenderUntilResult result = desk.controller.renderUntil(1.0);
  ASSERT_TRUE(result.shortfall);
  EXPECT_EQ(result.shortfall->source, "later");
  EXPECT_EQ(result.shortfall->firstFrame, 0);
  // The clock has not moved past the first block, so the same block can be tried again once the
  // frames arrive.
  EXPECT_DOUBLE_EQ(result.reached, desk.controller.engine()->blockDuration);
  EXPECT_TRUE(desk.sink.commits.empty());
  testing::putSine(desk.cache, "later", 100000, 220.0);
  const RenderUntilResult resumed = desk.controller.renderUntil(0.1);
  EXPECT_FALSE(resumed.shortfall);
  // 0.1 s is 4410 frames, or 17.2 blocks of 256, so the blocks starting at d up to 17d are
  // delivered. None is skipped because of the earlier stop.
  EXPECT_EQ(desk.sink.commits.size(), static_cast<std::size_t>(std::floor(0.1 / desk.controller.engine()->blockDuration)));
  EXPECT_EQ(resumed.putCount, desk.cache.putCount());
}

TEST(SynthController, NotesAreReleasedOnlyStrictlyInsideTheirDuration) {
  ControllerDesk desk;
  desk.controller.start({});
  // Nothing is rendered in this test: releasing works on the note's times alone. Both bounds are
  // excluded, so 1.0 and 3.0 release nothing.
  SynthNote* note = desk.play(1.0, 3.0);  // sounds from 1 to 3
  EXPECT_EQ(desk.controller.releaseNotesAt(1.0, 0.5), 0);
  EXPECT_EQ(desk.controller.releaseNotesAt(3.0, 0.5), 0);
  EXPECT_EQ(desk.controller.releaseNotesAt(2.0, 0.5), 1);
  // The release at 2.0 with a fade of 0.5 moves the end forward from 3 to 2.5.
  EXPECT_EQ(note->end, 2.5);
  EXPECT_EQ(note->fading, 1);
}

TEST(SynthController, DeferredDeliveryKeepsQueuedBlocksUntilTheirEffectsAreDone) {
  // The host is declared before the desk, so it is destroyed after the controller whose engine
  // points to it.
  testing::AsyncEffectsHost host(true, true);
  ControllerDesk desk(true);
  desk.controller.engine()->effectsHost = &host;
  desk.controller.start({});
  desk.play(0.0);
  desk.controller.deferDelivery = true;
  const double d = desk.controller.engine()->blockDuration;
  // Five blocks start by 5.5d, at d up to 5d. Deferral holds back only those whose effects are
  // unfinished, so some must be delivered already and some still be pending.
  desk.controller.renderUntil(d * 5.5);
  // The track lanes of the last blocks are still with the host.
  EXPECT_GT(desk.controller.pendingBlocks(), 0u);
  const std::size_t early = desk.sink.commits.size();
  EXPECT_GT(early, 0u);
  desk.controller.flushPending();
  EXPECT_EQ(desk.controller.pendingBlocks(), 0u);
  ASSERT_EQ(desk.sink.commits.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(desk.sink.commits[i].blockIndex, static_cast<std::int64_t>(i));
  // Without this check the test could pass with effects run inside each block, where there is
  // nothing to defer.
  EXPECT_GT(desk.controller.engine()->pipelinedBlocks, 0);
  EXPECT_EQ(host.outstanding(), 0u);
  // A later render delivers as it goes once the pipeline is flushed.
  desk.controller.deferDelivery = false;
  desk.controller.renderUntil(d * 7.5);
  EXPECT_EQ(desk.sink.commits.size(), 7u);
  EXPECT_EQ(desk.controller.pendingBlocks(), 0u);
}

// An export ends its work with the effects host where the host lives, and frees the rest of its
// synth elsewhere: the release redeems every ticket the host issued and delivers the blocks it held
// back, and the controller left calls the host no more, even destroyed on another thread after the
// host is gone (a sanitizer sees any later call as a use after free).
TEST(SynthController, ReleasingTheEffectsRedeemsEveryTicketAndLeavesNothingThatCallsTheHost) {
  // Both objects are on the heap so that the test can choose when, and on which thread, each one
  // is destroyed.
  auto host = std::make_unique<testing::AsyncEffectsHost>(true, true);
  auto desk = std::make_unique<ControllerDesk>(true);
  desk->controller.engine()->effectsHost = host.get();
  desk->controller.start({});
  desk->play(0.0);
  desk->controller.deferDelivery = true;
  desk->controller.renderUntil(desk->controller.engine()->blockDuration * 5.5);
  // These two checks make sure there are open tickets and undelivered blocks before the release.
  // Otherwise the expectations after it would hold trivially.
  ASSERT_GT(host->outstanding(), 0u);
  ASSERT_LT(desk->sink.commits.size(), 5u);

  desk->controller.releaseEffects();
  EXPECT_EQ(host->outstanding(), 0u);
  ASSERT_EQ(desk->sink.commits.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(desk->sink.commits[i].blockIndex, static_cast<std::int64_t>(i));

  host.reset();
  std::thread elsewhere([&desk] { desk.reset(); });
  // The join must come before the pointer is read again, since the other thread writes it.
  elsewhere.join();
  EXPECT_EQ(desk, nullptr);
}

// A switch's cut time and seek window are set between blocks: both first deliver what effects work
// still holds back. The window opens only with effects and a finite lookahead.
TEST(SynthController, ASwitchsCutTimeAndSeekWindowFlushFirst) {
  struct Case {
    const char* what;
    bool effects;
    double lookahead;
    // Whether setSeekWindow is expected to open a window in this case. The flush is expected
    // either way.
    bool window;
  };
  const Case cases[] = {
      {"effects with a lookahead", true, 0.25, true},
      {"no effects host", false, 0.25, false},
      {"an unbounded lookahead", true, std::numeric_limits<double>::infinity(), false},
      {"no lookahead", true, 0.0, false},
      {"an unknown lookahead", true, std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::AsyncEffectsHost host(true, true);
    ControllerDesk desk(c.effects);
    Engine& engine = *desk.controller.engine();
    // Without effects the host is built but never attached, so the engine has no host to wait for.
    if (c.effects) engine.effectsHost = &host;
    engine.lookahead = c.lookahead;
    desk.controller.start({});
    desk.play(0.0);
    desk.controller.deferDelivery = true;
    const double d = engine.blockDuration;
    desk.controller.renderUntil(d * 5.5);
    // Minus infinity stands for no cut, since no finite time lies before it.
    EXPECT_TRUE(std::isinf(engine.cutTime) && engine.cutTime < 0) << "no cut before a switch";
    desk.controller.setCutTime(0.5);
    EXPECT_EQ(desk.controller.pendingBlocks(), 0u);
    EXPECT_EQ(desk.sink.commits.size(), 5u);
    EXPECT_EQ(engine.cutTime, 0.5);
    // Two more blocks, at 6d and 7d, are rendered under deferral so that the seek window has its
    // own work to flush.
    desk.controller.renderUntil(d * 7.5);
    desk.controller.setSeekWindow(1.0);
    EXPECT_EQ(desk.controller.pendingBlocks(), 0u);
    EXPECT_EQ(desk.sink.commits.size(), 7u);
    if (c.window) {
      EXPECT_EQ(engine.seekWindow.start, 1.0);
      // The window ends one lookahead after its start: 1.0 + 0.25.
      EXPECT_EQ(engine.seekWindow.end, 1.25);
    } else {
      // NaN at both ends marks a closed window. It must be tested with isnan because NaN compares
      // unequal even to itself.
      EXPECT_TRUE(std::isnan(engine.seekWindow.start) && std::isnan(engine.seekWindow.end));
    }
  }
}

TEST(SynthController, ARecordCallbackThatKeepsFailingLosesItsBlockButNotTheProcess) {
  ControllerDesk desk;
  // With the sink removed, blocks go to the record callback instead.
  desk.controller.blockSink = nullptr;
  int calls = 0;
  desk.controller.start([&](std::vector<float>, const RecordMetaData&) {
    ++calls;
    throw std::runtime_error("disk full");
  });
  desk.play(0.0);
  try {
    // Eight blocks start by 0.05 s, but the first failure ends the render and its error reaches
    // the caller.
    desk.controller.renderUntil(0.05);
    FAIL() << "expected the callback's error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "disk full");
  }
  // Offered once, offered again by the guard, then dropped.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(desk.controller.pendingBlocks(), 0u);
  // The rendering mark must be cleared even when an exception leaves the render.
  EXPECT_EQ(desk.controller.engine()->rendering, 0);
}

TEST(SynthController, RecordCallbacksGetACopyOfEachBlockWithItsLatencies) {
  ControllerDesk desk;
  desk.controller.blockSink = nullptr;
  std::vector<std::vector<float>> blocks;
  std::vector<RecordMetaData> metadata;
  desk.controller.start([&](std::vector<float> block, const RecordMetaData& data) {
    blocks.push_back(std::move(block));
    metadata.push_back(data);
  });
  desk.play(0.0);
  // The limit is the start of the third block, which still counts.
  desk.controller.renderUntil(desk.controller.engine()->blockDuration * 3);
  ASSERT_EQ(blocks.size(), 3u);
  // The callback's vector has exactly the block's size, 256 frames times two channels, unlike the
  // sink's larger buffers.
  EXPECT_EQ(blocks[0].size(), 512u);
  // No effects host is in use here, and the host latency then reads -1 rather than 0.
  EXPECT_EQ(metadata[0].hostLatency, -1.0);
  EXPECT_EQ(metadata[0].mixerLatency, 0.0);
}

TEST(SynthController, AFullLinePoolIsReportedInTheResult) {
  SynthControllerOptions options = controllerOptions(64);
  // One chunk of four slots is too small for three sounding channels and the mixing above them.
  options.synth.slotsPerChunk = 4;
  options.synth.chunkCount = 1;
  SynthController controller(options);
  StreamCache cache;
  testing::putSine(cache, "sine", 100000, 440.0);
  controller.setup(deskOptions(), {}, &cache, 44100.0, 1);
  controller.start([](std::vector<float>, const RecordMetaData&) {});
  for (std::int32_t channel = 0; channel < 3; ++channel) {
    NoteRecord record;
    record.source = "sine";
    record.channel = channel;
    controller.addNote(0.0, record, 0.0, 0.0);
  }
  // Running out of slots does not throw: the render returns and counts the misses. No slot may be
  // claimed twice, even when the pool is exhausted.
  const RenderUntilResult result = controller.renderUntil(0.01);
  EXPECT_GT(result.outOfBuffers, 0);
  EXPECT_EQ(result.doubleClaims, 0);
}

TEST(SynthController, AFailedEngineConstructionLeavesTheControllerUnready) {
  SynthControllerOptions options = controllerOptions();
  // A block size of 0 makes the engine's construction fail. Setup does not pass the failure on as
  // an exception, so callers must check ready().
  options.synth.blockSize = 0;
  SynthController controller(options);
  StreamCache cache;
  controller.setup(deskOptions(), {}, &cache, 44100.0, 1);
  EXPECT_FALSE(controller.ready());
  EXPECT_EQ(controller.engine(), nullptr);
  EXPECT_EQ(controller.channels(), nullptr);
  // With no engine there is no clock to report, and the result falls back to 0.
  EXPECT_EQ(controller.renderUntil(1.0).reached, 0.0);
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
