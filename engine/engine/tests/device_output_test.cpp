// The device output's render callback over two block rings standing for the mix and a preview
// voice, pulled by the test faster than real time; the null device at its own pace; and the
// engine's side of the pull (first-heard watches, holds, the fill target at real pace).
#include "engine/engine/device/device_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/engine/engine.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/preview/preview_voice.h"
#include "engine/engine/render/block_ring.h"

namespace tessaro::audio_engine::engine {
namespace {

using namespace std::chrono_literals;

// Left holds the value, right its negative, so that channel order and volume both show.
void fillBlock(AudioBlock& block, float value, std::uint64_t anchor, std::uint64_t sequence, bool end = false) {
  for (std::int32_t i = 0; i < kBlockFrames; ++i) {
    block.samples[2 * i] = value;
    block.samples[2 * i + 1] = -value;
  }
  block.meta = BlockMetadata{};
  block.meta.sequence = sequence;
  block.meta.anchorId = anchor;
  block.meta.beat = 0.5 * static_cast<double>(sequence);
  block.meta.masterLatency = 0.01;
  block.meta.endFlag = end ? 1 : 0;
  block.meta.segmentKey = 100 + sequence;
}

void put(BlockRing& ring, float value, std::uint64_t anchor, std::uint64_t sequence, bool end = false) {
  fillBlock(ring.writable(), value, anchor, sequence, end);
  ring.commit();
}

struct Rings {
  BlockRing mix{16};
  BlockRing preview{16};
  std::atomic<bool> mixExcuse{false};
  std::atomic<bool> previewExcuse{false};
  std::atomic<int> mixPulls{0};

  DeviceOutput::Source mixSource() {
    return {[this](std::span<AudioBlock> blocks) {
              ++mixPulls;
              return mix.read(blocks);
            },
            [this] { return mixExcuse.load(); }};
  }
  DeviceOutput::Source previewSource() {
    return {[this](std::span<AudioBlock> blocks) { return preview.read(blocks); },
            [this] { return previewExcuse.load(); }};
  }
};

struct Callback {
  std::vector<float> left;
  std::vector<float> right;
  std::int32_t answer = 0;
};

Callback pullFrames(DeviceOutput& output, std::int32_t frames) {
  Callback out{std::vector<float>(static_cast<std::size_t>(std::max(frames, 1)), 9.0f),
               std::vector<float>(static_cast<std::size_t>(std::max(frames, 1)), 9.0f), 0};
  out.answer = output.render(out.left.data(), out.right.data(), frames);
  return out;
}

TEST(DeviceOutputTest, WithoutAnAnchorItPlaysSilenceAndCountsNoMissedBuffer) {
  for (const std::uint64_t anchor : {0u, 1u}) {
    Rings rings;
    put(rings.mix, 0.5f, 0, 1);
    put(rings.preview, 0.5f, 0, 1);
    DeviceOutput output(rings.mixSource(), rings.previewSource(), 512);
    if (anchor == 1) output.awaitPreview(0);
    const Callback out = pullFrames(output, 512);
    EXPECT_EQ(out.answer, 512) << anchor;
    for (std::size_t i = 0; i < 512; ++i) {
      ASSERT_EQ(out.left[i], 0.0f) << anchor;
      ASSERT_EQ(out.right[i], 0.0f) << anchor;
    }
    const DeviceStatus status = output.status();
    EXPECT_EQ(status.missedBuffers, 0u);
    EXPECT_EQ(status.playing, 0u);
    EXPECT_EQ(status.preview, anchor);
    EXPECT_EQ(status.callbacks, 1u);
    EXPECT_EQ(rings.mix.queued(), 1u) << "nothing is pulled without an anchor";
    EXPECT_EQ(rings.preview.queued(), 1u);
  }
}

TEST(DeviceOutputTest, TheAwaitedPlayDropsOlderBlocksAndPlaysPlanarWithTheVolume) {
  Rings rings;
  put(rings.mix, 0.2f, 3, 1);
  put(rings.mix, 0.2f, 3, 2);
  put(rings.mix, 0.4f, 5, 3);
  put(rings.mix, 0.8f, 6, 4);  // a later anchor plays on
  DeviceOutput output(rings.mixSource(), rings.previewSource(), 512);
  output.setVolume(0.5f);
  output.awaitPlay(5);

  Callback out = pullFrames(output, 512);
  EXPECT_EQ(out.answer, 512);
  EXPECT_FLOAT_EQ(out.left[0], 0.2f);
  EXPECT_FLOAT_EQ(out.right[511], -0.2f);
  DeviceStatus status = output.status();
  EXPECT_EQ(status.anchorId, 5u);
  EXPECT_EQ(status.playing, 1u);
  EXPECT_EQ(status.meta.sequence, 3u);
  EXPECT_EQ(status.meta.segmentKey, 103u);
  EXPECT_EQ(status.position, 512);
  EXPECT_FLOAT_EQ(status.peakLeft, 0.4f);
  EXPECT_FLOAT_EQ(status.peakRight, 0.4f);
  EXPECT_EQ(status.historyCount, 1u);

  // Across the block boundary: 1536 frames of the first block, then 512 of the next.
  out = pullFrames(output, 2048);
  EXPECT_EQ(out.answer, 2048);
  EXPECT_FLOAT_EQ(out.left[1535], 0.2f);
  EXPECT_FLOAT_EQ(out.left[1536], 0.4f);
  EXPECT_FLOAT_EQ(out.right[2047], -0.4f);
  status = output.status();
  EXPECT_EQ(status.meta.sequence, 4u);
  EXPECT_EQ(status.framesDelivered, 2560u);
  EXPECT_EQ(status.historyCount, 2u);
  EXPECT_FLOAT_EQ(status.peakHistory[0].left, 0.8f);
  EXPECT_FLOAT_EQ(status.peakHistory[1].left, 0.4f);
  EXPECT_EQ(status.missedBuffers, 0u);
}

TEST(DeviceOutputTest, AnEmptyPullIsAMissedBufferOnlyWhilePlayingAndNotExcused) {
  struct Case {
    const char* name;
    bool playedFirst;
    bool excused;
    std::uint64_t missed;
  };
  const Case cases[] = {
      {"before the first block", false, false, 0},
      {"playing, not excused", true, false, 1},
      {"playing, the play holds", true, true, 0},
  };
  for (const Case& c : cases) {
    Rings rings;
    DeviceOutput output(rings.mixSource(), rings.previewSource(), 512);
    output.awaitPlay(2);
    if (c.playedFirst) {
      put(rings.mix, 0.5f, 2, 1);
      pullFrames(output, 1536);  // 512 frames of the block stay
    }
    rings.mixExcuse = c.excused;
    const Callback out = pullFrames(output, 1024);
    const DeviceStatus status = output.status();
    EXPECT_EQ(status.missedBuffers, c.missed) << c.name;
    // After a missed buffer the callback answers the frames it really wrote.
    EXPECT_EQ(out.answer, c.missed > 0 ? 512 : 1024) << c.name;
    EXPECT_EQ(out.left[c.playedFirst ? 511 : 0], c.playedFirst ? 0.5f : 0.0f) << c.name;
    EXPECT_EQ(out.left[1023], 0.0f) << c.name;
    EXPECT_EQ(out.right[1023], 0.0f) << c.name;
  }
}

TEST(DeviceOutputTest, ASourceThatThrowsCountsAMissedBufferAndNothingEscapes) {
  DeviceOutput::Source failing{[](std::span<AudioBlock>) -> std::size_t { throw std::runtime_error("pull"); },
                               [] { return true; }};
  DeviceOutput output(failing, {}, 256);
  output.awaitPlay(1);
  const Callback out = pullFrames(output, 256);
  EXPECT_EQ(out.answer, 0);
  EXPECT_EQ(out.left[255], 0.0f);
  EXPECT_EQ(output.status().missedBuffers, 1u);

  Rings rings;
  put(rings.mix, 0.5f, 1, 1);
  DeviceOutput::Source excuseFails{rings.mixSource().pull, []() -> bool { throw std::runtime_error("excuse"); }};
  DeviceOutput second(excuseFails, {}, 256);
  second.awaitPlay(1);
  pullFrames(second, 2048);
  EXPECT_EQ(pullFrames(second, 256).answer, 0);
  EXPECT_EQ(second.status().missedBuffers, 1u);
}

TEST(DeviceOutputTest, LeavingAPreviewMidBlockFadesItOutBeforeTheMix) {
  struct Case {
    std::int32_t played;                  // frames of the preview block played before the switch
    std::vector<std::int32_t> callbacks;  // sizes of the callbacks after it
    std::int32_t fade;
  };
  const Case cases[] = {
      {512, {512}, 256},
      {1948, {512}, 100},       // 100 frames left: the fade lasts 100
      {1948, {64, 512}, 100},   // the fade spans two callbacks
  };
  for (const Case& c : cases) {
    Rings rings;
    put(rings.preview, 0.6f, 4, 1);
    put(rings.mix, 0.3f, 2, 1);
    DeviceOutput output(rings.mixSource(), rings.previewSource(), 512);
    output.awaitPreview(4);
    pullFrames(output, c.played);
    output.awaitPlay(2);
    std::vector<float> left;
    for (const std::int32_t frames : c.callbacks) {
      const Callback out = pullFrames(output, frames);
      EXPECT_EQ(out.answer, frames);
      left.insert(left.end(), out.left.begin(), out.left.end());
    }
    for (std::int32_t i = 0; i < c.fade; ++i) {
      const float gain = static_cast<float>(c.fade - i) / static_cast<float>(c.fade + 1);
      ASSERT_NEAR(left[static_cast<std::size_t>(i)], 0.6f * gain, 1e-6) << c.played << " frame " << i;
    }
    EXPECT_FLOAT_EQ(left[static_cast<std::size_t>(c.fade)], 0.3f) << c.played;
    EXPECT_FLOAT_EQ(left.back(), 0.3f) << c.played;
    const DeviceStatus status = output.status();
    EXPECT_EQ(status.anchorId, 2u);
    EXPECT_EQ(status.preview, 0u);
    EXPECT_EQ(status.playing, 1u);
  }
}

TEST(DeviceOutputTest, ThePreviewsEndBlockEndsItQuietly) {
  Rings rings;
  put(rings.preview, 0.5f, 3, 1);
  put(rings.preview, 0.0f, 3, 2, true);
  put(rings.preview, 0.7f, 3, 3);  // never reached
  DeviceOutput output(rings.mixSource(), rings.previewSource(), 512);
  output.awaitPreview(3);
  EXPECT_EQ(pullFrames(output, 2048).answer, 2048);
  for (int callback = 0; callback < 3; ++callback) {
    const Callback out = pullFrames(output, 512);
    EXPECT_EQ(out.answer, 512);
    EXPECT_EQ(out.left[0], 0.0f);
  }
  const DeviceStatus status = output.status();
  EXPECT_EQ(status.ended, 1u);
  EXPECT_EQ(status.playing, 0u);
  EXPECT_EQ(status.preview, 1u);
  EXPECT_EQ(status.missedBuffers, 0u);
  EXPECT_EQ(rings.preview.queued(), 1u);
}

TEST(DeviceOutputTest, TheStatusOfAnAnchorNotYetServedIsFreshButKeepsTheCallbackCount) {
  Rings rings;
  put(rings.mix, 0.5f, 1, 1);
  DeviceOutput output(rings.mixSource(), rings.previewSource(), 512);
  output.awaitPlay(1);
  for (int callback = 0; callback < 3; ++callback) pullFrames(output, 512);
  output.awaitPreview(9);
  const DeviceStatus status = output.status();
  EXPECT_EQ(status.anchorId, 9u);
  EXPECT_EQ(status.preview, 1u);
  EXPECT_EQ(status.playing, 0u);
  EXPECT_EQ(status.ended, 0u);
  EXPECT_EQ(status.meta.masterLatency, -1.0);
  EXPECT_EQ(status.meta.sequence, 0u);
  EXPECT_EQ(status.framesDelivered, 0u);
  EXPECT_EQ(status.callbacks, 3u);
  output.clearAwaited();
  EXPECT_EQ(output.status().anchorId, 0u);
}

TEST(DeviceOutputTest, TheTapKeepsTheNewestBlocksAndFindsTheOneAudibleAfterALatency) {
  Rings rings;
  DeviceOutput output(rings.mixSource(), rings.previewSource(), 512);
  output.setTap(true);
  output.awaitPlay(1);
  std::deque<AudioBlock> queue;
  // Ten blocks without a drain: the tap ring holds eight and skips the rest.
  for (std::uint64_t sequence = 1; sequence <= 10; ++sequence) {
    put(rings.mix, 0.05f * static_cast<float>(sequence), 1, sequence);
    pullFrames(output, 2048);
  }
  output.drainTap(queue);
  ASSERT_EQ(queue.size(), 8u);
  EXPECT_EQ(queue.front().meta.sequence, 1u);
  EXPECT_EQ(queue.back().meta.sequence, 8u);
  // Drained after every block, the queue keeps the eight newest in a row.
  queue.clear();
  for (std::uint64_t sequence = 11; sequence <= 20; ++sequence) {
    put(rings.mix, 0.05f * static_cast<float>(sequence), 1, sequence);
    pullFrames(output, sequence == 20 ? 1024 : 2048);
    output.drainTap(queue);
  }
  ASSERT_EQ(queue.size(), 8u);
  EXPECT_EQ(queue.front().meta.sequence, 13u);
  EXPECT_EQ(queue.back().meta.sequence, 20u);

  const DeviceStatus status = output.status();
  ASSERT_EQ(status.meta.sequence, 20u);
  ASSERT_EQ(status.position, 1024);
  struct Case {
    std::int64_t delay;
    std::int64_t back;  // whole blocks before the playing one
    bool found;
  };
  const Case cases[] = {{-5, 0, true},         {0, 0, true},           {1024, 0, true},
                        {1025, 1, true},       {1024 + 2048, 1, true}, {1024 + 2049, 2, true},
                        {1024 + 2048 * 7, 7, true}, {1024 + 2048 * 8, 8, false}};
  for (const Case& c : cases) {
    const std::optional<DeviceOutput::AudibleBlock> found = DeviceOutput::audibleBlock(queue, status, c.delay);
    ASSERT_EQ(found.has_value(), c.found) << c.delay;
    if (c.found) {
      EXPECT_EQ(static_cast<std::int64_t>(found->block->meta.sequence), 20 - c.back) << c.delay;
      EXPECT_EQ(found->frames, static_cast<std::int64_t>(status.framesDelivered) - c.back * 2048 - 1024) << c.delay;
    }
    EXPECT_FLOAT_EQ(DeviceOutput::peakAt(status, c.delay).left, 0.05f * static_cast<float>(20 - c.back)) << c.delay;
  }
  // More blocks back than were ever delivered: unknown.
  EXPECT_FALSE(DeviceOutput::audibleBlock(queue, status, 2048 * 40));
  EXPECT_EQ(DeviceOutput::peakAt(status, 2048 * 40).left, 0.0f);
  DeviceStatus quiet = status;
  quiet.playing = 0;
  EXPECT_FALSE(DeviceOutput::audibleBlock(queue, quiet, 0));
  EXPECT_EQ(DeviceOutput::peakAt(quiet, 0).left, 0.0f);
}

TEST(DeviceOutputTest, TheNullDeviceCallsBackAtItsOwnPaceUntilStopped) {
  for (const std::int32_t frames : {512, 0}) {
    Rings rings;
    DeviceOutput output(rings.mixSource(), rings.previewSource(), frames);
    const std::int32_t expected = std::max(frames, 1);
    EXPECT_FALSE(output.info().open);
    std::string error;
    ASSERT_TRUE(output.start(error, "", ""));
    EXPECT_TRUE(error.empty());
    const DeviceInfo info = output.publishedInfo();
    EXPECT_TRUE(info.open);
    EXPECT_EQ(info.sampleRate, 44100.0);
    EXPECT_EQ(info.bufferSize, expected);
    EXPECT_DOUBLE_EQ(info.outputLatency, expected / 44100.0);
    EXPECT_EQ(info.shortPulls, 0);
    for (int wait = 0; wait < 2000 && output.status().callbacks < 3; ++wait) std::this_thread::sleep_for(1ms);
    EXPECT_GE(output.status().callbacks, 3u);
    EXPECT_TRUE(output.start(error, "", "")) << "a second start keeps the running thread";
    output.stop();
    EXPECT_FALSE(output.publishedInfo().open);
    const std::uint64_t after = output.status().callbacks;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(output.status().callbacks, after);
    EXPECT_EQ(output.deviceName(), "null");
    EXPECT_EQ(output.deviceList(), "[]");
    EXPECT_FALSE(output.hasLibraryDevice());
  }
}

// The session's road for a preview: the null device over an engine and a real preview voice of a
// generated file, pulled by the test; what it plays is the file's range, faded in, then silence.
TEST(DeviceOutputTest, APreviewVoicesRangePlaysThroughTheDeviceAndEnds) {
  codec::testing::TempFolder folder;
  const auto file = codec::testing::makeTone(folder.file("tone.wav"), 44100, 2, 1.0, {"-c:a", "pcm_s16le"});
  const std::vector<float> decoded = codec::testing::ffmpegDecode(file);
  Engine engine(EngineOptions{});
  PreviewVoice voice({}, 6);
  std::unique_ptr<DeviceOutput> output = DeviceOutput::openNull(engine, 512, &voice);
  voice.load(file.string());
  const std::uint64_t id = voice.start(1000, 3100);
  output->awaitPreview(id);
  // The range's two blocks and its end block all fit in the voice's ring.
  for (int wait = 0; wait < 5000 && voice.startPending(); ++wait) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(200ms);
  std::vector<float> left;
  std::vector<float> right;
  // Two blocks' worth, then two callbacks that take the end block and stay quiet.
  for (int callback = 0; callback < 10; ++callback) {
    const Callback out = pullFrames(*output, 512);
    ASSERT_EQ(out.answer, 512);
    left.insert(left.end(), out.left.begin(), out.left.end());
    right.insert(right.end(), out.right.begin(), out.right.end());
  }
  for (std::size_t i = 0; i < 2100; ++i) {
    const double gain = i < 220 ? static_cast<double>(i) / 220.0 : 1.0;
    ASSERT_NEAR(left[i], decoded[2 * (1000 + i)] * gain, 1e-6) << i;
    ASSERT_NEAR(right[i], decoded[2 * (1000 + i) + 1] * gain, 1e-6) << i;
  }
  for (std::size_t i = 2100; i < left.size(); ++i) ASSERT_EQ(left[i], 0.0f) << i;
  const DeviceStatus status = output->status();
  EXPECT_EQ(status.anchorId, id);
  EXPECT_EQ(status.preview, 1u);
  EXPECT_EQ(status.ended, 1u);
  EXPECT_EQ(status.missedBuffers, 0u);
  EXPECT_EQ(status.framesDelivered, 2u * 2048u);
}

struct EngineRing {
  EngineRing() : engine(EngineOptions{}) {}
  void put(float value, std::uint64_t anchor, std::uint64_t sequence) {
    OutputRing& ring = engine.outputRing();
    fillBlock(ring.slot(ring.writeIndex()), value, anchor, sequence);
    ring.advanceWrite();
  }
  Engine::Impl engine;
};

std::int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST(DeviceOutputTest, TheEnginesPullMeasuresWhenAnAwaitedPlayOrSeekIsFirstHeard) {
  EngineRing fixture;
  Engine::Impl& engine = fixture.engine;
  const std::int64_t asked = steadyNow() - 50'000'000;  // 50 ms ago
  engine.awaitPlayHeard(4, asked);
  engine.awaitSeekHeard(6, asked);
  fixture.put(0.1f, 3, 1);
  fixture.put(0.1f, 4, 2);
  AudioBlock blocks[2];
  ASSERT_EQ(engine.pullBlocks(std::span<AudioBlock>(blocks, 2)), 2u);
  const Engine::Impl::Heard play = engine.playHeard();
  EXPECT_EQ(play.anchorId, 4u);
  EXPECT_TRUE(play.heard);
  EXPECT_GE(play.latency, 0.05);
  EXPECT_LT(play.latency, 60.0);
  EXPECT_FALSE(engine.seekHeard().heard);
  EXPECT_EQ(engine.lastPulledKey(), 102u);
  EXPECT_EQ(engine.lastPulledBeat(), 1.0);

  // Heard once: a later block of the same id does not move the measurement.
  fixture.put(0.1f, 4, 3);
  fixture.put(0.1f, 6, 4);
  std::this_thread::sleep_for(5ms);
  ASSERT_EQ(engine.pullBlocks(std::span<AudioBlock>(blocks, 1)), 1u);
  EXPECT_EQ(engine.playHeard().latency, play.latency);
  ASSERT_EQ(engine.pullBlocks(std::span<AudioBlock>(blocks, 1)), 1u);
  EXPECT_TRUE(engine.seekHeard().heard);
  EXPECT_EQ(engine.pullBlocks(std::span<AudioBlock>(blocks, 1)), 0u);
  EXPECT_EQ(engine.lastPulledKey(), 104u) << "an empty pull keeps the last block's position";

  engine.awaitPlayHeard(9, steadyNow());
  EXPECT_FALSE(engine.playHeard().heard) << "a new watch starts unheard";
}

TEST(DeviceOutputTest, HoldsExcuseEmptyPullsAndCountTheirStartsAndEnds) {
  EngineRing fixture;
  Engine::Impl& engine = fixture.engine;
  EXPECT_FALSE(engine.isHolding());
  EXPECT_TRUE(std::isnan(engine.holdPosition()));
  const std::uint64_t epoch = engine.continuityEpoch();
  engine.setHold(3.5);
  engine.setHold(4.0);
  EXPECT_TRUE(engine.isHolding());
  EXPECT_EQ(engine.holdPosition(), 4.0);
  EXPECT_EQ(engine.holds(), 1u);
  EXPECT_EQ(engine.continuityEpoch(), epoch);
  engine.setHold(std::nullopt);
  engine.setHold(std::nullopt);
  EXPECT_FALSE(engine.isHolding());
  EXPECT_TRUE(std::isnan(engine.holdPosition()));
  EXPECT_EQ(engine.holdEnds(), 1u);
  EXPECT_EQ(engine.continuityEpoch(), epoch + 1);
  engine.setCoverageBlocked(12.0);
  EXPECT_TRUE(engine.isHolding());
  engine.setCoverageBlocked(std::nullopt);
  EXPECT_FALSE(engine.isHolding());

  // Through the device output: while the play holds, the empty ring is no missed buffer.
  DeviceOutput::Source mix{[&engine](std::span<AudioBlock> blocks) { return engine.pullBlocks(blocks); },
                           [&engine] { return engine.isHolding(); }};
  DeviceOutput output(mix, {}, 2048);
  output.awaitPlay(1);
  fixture.put(0.5f, 1, 1);
  pullFrames(output, 2048);
  engine.setHold(8.0);
  pullFrames(output, 2048);
  EXPECT_EQ(output.status().missedBuffers, 0u);
  engine.setHold(std::nullopt);
  pullFrames(output, 2048);
  EXPECT_EQ(output.status().missedBuffers, 1u);
}

// The device over the engine counts a missed buffer where the ring counts a shortage: an empty
// pull while the play holds (a seek on its way) is none; nor is one after the hold ended before the
// first block after it, or before the first block of a seek that was taken over, even when a block of
// the old position was still queued (the seek's own gap, until its new position is heard). An empty
// pull between blocks of one run is one, and so is one after a seek was heard.
TEST(DeviceOutputTest, TheGapOfAHoldOrASeekIsNoMissedBufferButAGapBetweenBlocksIs) {
  EngineRing fixture;
  Engine::Impl& engine = fixture.engine;
  engine.setLivePlayActive(true);
  engine.awaitPlayHeard(1, steadyNow());
  std::unique_ptr<DeviceOutput> output = DeviceOutput::openNull(engine, kBlockFrames, nullptr);
  output->awaitPlay(1);
  std::uint64_t sequence = 0;
  // Puts the blocks of the anchors given, then lets the device take one callback's frames.
  const auto missedAfter = [&](std::vector<std::uint64_t> anchors) {
    for (const std::uint64_t anchor : anchors) fixture.put(0.5f, anchor, ++sequence);
    pullFrames(*output, kBlockFrames);
    return output->status().missedBuffers;
  };
  EXPECT_EQ(missedAfter({}), 0u) << "before the play's first block";
  EXPECT_EQ(missedAfter({1}), 0u);
  EXPECT_EQ(missedAfter({}), 1u) << "a block that did not come between two of one run";
  EXPECT_EQ(missedAfter({1}), 1u);
  engine.setHold(8.0);
  EXPECT_EQ(missedAfter({}), 1u) << "while the play holds";
  engine.setHold(std::nullopt);
  EXPECT_EQ(missedAfter({}), 1u) << "after the hold, before its first block";
  EXPECT_EQ(missedAfter({}), 1u);
  EXPECT_EQ(missedAfter({1}), 1u);
  EXPECT_EQ(missedAfter({}), 2u) << "a gap between the blocks after the hold";
  EXPECT_EQ(missedAfter({1}), 2u);

  // A seek to the segment of anchor 2, taken over with a block of the old position still queued.
  engine.setHold(20.0);
  fixture.put(0.5f, 1, ++sequence);
  engine.awaitSeekHeard(2, steadyNow());
  engine.setHold(std::nullopt);
  EXPECT_EQ(missedAfter({}), 2u) << "the old position's last block";
  EXPECT_EQ(missedAfter({}), 2u) << "the seek's new position not heard yet";
  EXPECT_EQ(missedAfter({2}), 2u);
  EXPECT_TRUE(engine.seekHeard().heard);
  EXPECT_EQ(missedAfter({}), 3u) << "a gap after the seek was heard";
  EXPECT_EQ(engine.outputRing().fillTarget().underruns.load(), 3u) << "the ring counts the same shortages";

  // A seek of an earlier play excuses nothing in the next one.
  engine.awaitSeekHeard(4, steadyNow());
  engine.awaitPlayHeard(5, steadyNow());
  output->awaitPlay(5);
  EXPECT_EQ(missedAfter({5}), 0u);
  EXPECT_EQ(missedAfter({}), 1u);
  engine.setLivePlayActive(false);
}

TEST(DeviceOutputTest, ANullDeviceOverTheEnginePullsItsRingAndTellsItTheOutputLatency) {
  EngineRing fixture;
  Engine::Impl& engine = fixture.engine;
  std::unique_ptr<DeviceOutput> output = DeviceOutput::openNull(engine, 512, nullptr);
  EXPECT_EQ(engine.outputLatency(), 0.0);
  output->info();
  EXPECT_DOUBLE_EQ(engine.outputLatency(), 512 / 44100.0);
  fixture.put(0.5f, 3, 1);
  output->awaitPlay(3);
  const Callback out = pullFrames(*output, 512);
  EXPECT_FLOAT_EQ(out.left[0], 0.5f);
  EXPECT_EQ(output->status().playing, 1u);
  EXPECT_EQ(engine.outputRing().queued(), 0u);
}

// A flush of the output ring (a seek's jump) with the crossfade: the device hears the old position
// fade into the new one over 512 frames, frame 0 at the gains cos(pi/2048) and sin(pi/2048).
TEST(DeviceOutputTest, AFlushedRingCrossfadesIntoTheNewPositionAtTheDevice) {
  EngineRing fixture;
  Engine::Impl& engine = fixture.engine;
  std::unique_ptr<DeviceOutput> output = DeviceOutput::openNull(engine, 512, nullptr);
  output->awaitPlay(1);
  fixture.put(1.0f, 1, 1);
  fixture.put(1.0f, 1, 2);
  engine.outputRing().flush(true);
  fixture.put(0.5f, 1, 3);
  const Callback out = pullFrames(*output, 1024);
  const double angle = std::numbers::pi / 2048;
  EXPECT_FLOAT_EQ(out.left[0], static_cast<float>(std::cos(angle) * 1.0 + std::sin(angle) * 0.5));
  EXPECT_FLOAT_EQ(out.right[0], -out.left[0]);
  EXPECT_FLOAT_EQ(out.left[512], 0.5f);
  EXPECT_EQ(output->status().meta.sequence, 3u);
  EXPECT_EQ(engine.outputRing().queued(), 0u);
}

// Real pace: the null device drains the ring; the first shortage of a live play raises the fill
// target by one, once, and a hold keeps it where it is.
TEST(DeviceOutputTest, TheNullDevicesPullsAdaptTheFillTargetAtRealPace) {
  for (const bool holding : {false, true}) {
    EngineRing fixture;
    Engine::Impl& engine = fixture.engine;
    FillTarget& fill = engine.outputRing().fillTarget();
    ASSERT_EQ(fill.current.load(), 2u);
    engine.setLivePlayActive(true);
    for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) fixture.put(0.1f, 1, sequence);
    DeviceOutput::Source mix{[&engine](std::span<AudioBlock> blocks) { return engine.pullBlocks(blocks); },
                             [&engine] { return engine.isHolding(); }};
    DeviceOutput output(mix, {}, 512);
    output.awaitPlay(1);
    if (holding) engine.setHold(1.0);
    std::string error;
    ASSERT_TRUE(output.start(error, "", ""));
    for (int wait = 0; wait < 3000 && engine.outputRing().queued() > 0; ++wait) std::this_thread::sleep_for(1ms);
    // Two blocks' time of empty pulls.
    std::this_thread::sleep_for(100ms);
    output.stop();
    EXPECT_EQ(fill.current.load(), holding ? 2u : 3u) << holding;
    EXPECT_EQ(fill.underruns.load(), holding ? 0u : 1u) << holding;
    if (holding) {
      EXPECT_EQ(output.status().missedBuffers, 0u);
    } else {
      EXPECT_GE(output.status().missedBuffers, 1u) << "every empty callback is a missed buffer";
    }
    engine.setLivePlayActive(false);
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
