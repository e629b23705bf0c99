// The synth engine: block timing, the output stage (automatic gain and limiter), reset requests
// and the blend, and the check of the sources of the coming blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "engine/synth/engine.h"
#include "engine/synth/tests/synth_test_support.h"

namespace tessaro::audio_engine::synth {
namespace {

using testing::smallOptions;

// Fills ring block 0 with left = value, right = -value (frames of four floats).
void fillRing(Engine& engine, float value) {
  for (std::int32_t i = 0; i < engine.options.blockSize; ++i) {
    engine.ring[4 * i] = value;
    engine.ring[4 * i + 1] = -value;
  }
}

TEST(SynthEngine, TimeAdvancesOneBlockDurationPerBlock) {
  SynthOptions options = smallOptions(2048);
  Engine engine(options);
  EXPECT_EQ(engine.blockDuration, 2048 / 44100.0);
  EXPECT_EQ(engine.sampleRateWhole, 44100);
  for (int n = 0; n < 5; ++n) EXPECT_EQ(engine.renderBlock(), n);
  EXPECT_DOUBLE_EQ(engine.time, 5 * (2048 / 44100.0));
  EXPECT_EQ(engine.blockIndex, 5);
  EXPECT_EQ(engine.emptyBlocks, 5);
}

TEST(SynthEngine, HoursOfBlocksStayOnTheBlockGrid) {
  Engine engine(smallOptions(2048));
  // Four hours of blocks: a plain sum of block durations is thousandths of a frame off by then.
  const std::int64_t blocks = 4 * 3600 * 44100 / 2048;
  for (std::int64_t n = 0; n < blocks; ++n) engine.renderBlock();
  const double exact = static_cast<double>(static_cast<long double>(blocks) * engine.blockDuration);
  EXPECT_LE(std::fabs(engine.time - exact) * 44100, 1e-6);
  // A time set from outside is the start of a new sum.
  engine.time = 0.25;
  for (int n = 0; n < 3; ++n) engine.renderBlock();
  EXPECT_DOUBLE_EQ(engine.time, 0.25 + 3 * engine.blockDuration);
}

TEST(SynthEngine, ConstructionRefusesWhatItCannotBuild) {
  SynthOptions options = smallOptions();
  options.blockSize = 0;
  EXPECT_THROW(Engine{options}, std::invalid_argument);
  options = smallOptions();
  options.sampleRate = NAN;
  EXPECT_THROW(Engine{options}, std::invalid_argument);
  options = smallOptions(2048);
  options.slotsPerChunk = 1 << 30;  // 32 TiB per chunk
  EXPECT_THROW(Engine{options}, std::bad_alloc);
}

TEST(SynthEngine, AutomaticGainStartsAtItsTargetAndThenMovesFastDownAndSlowlyUp) {
  Engine engine(smallOptions(64));
  engine.autoGain = 1;
  fillRing(engine, 0.5f);
  const float* out = engine.takeOutput(0);
  // target = clamp(0.9 / 0.5) = 1.8, gain = min(1 / 0.5, 1.8), no ramp.
  EXPECT_FLOAT_EQ(out[0], 0.9f);
  EXPECT_FLOAT_EQ(out[127], -0.9f);
  EXPECT_DOUBLE_EQ(engine.gainState, 1.8);
  EXPECT_DOUBLE_EQ(engine.levelLeft, 0.5 * 1.8);

  // Louder: 30 % of the way to 0.9 in one block; the block ramps from 1.8 to min(1, 1.53).
  fillRing(engine, 1.0f);
  out = engine.takeOutput(0);
  EXPECT_DOUBLE_EQ(engine.gainState, 1.8 * 0.7 + 0.9 * 0.3);
  EXPECT_FLOAT_EQ(out[0], 0.999999f);  // 1.8 and more are clamped
  EXPECT_FLOAT_EQ(out[127], -0.999999f);

  // Quieter: 0.2 % of the way up to 5, ramped over the block.
  fillRing(engine, 0.01f);
  const double before = engine.gainState;
  out = engine.takeOutput(0);
  const double after = before * 0.998 + 5.0 * 0.002;
  EXPECT_DOUBLE_EQ(engine.gainState, after);
  EXPECT_FLOAT_EQ(out[0], static_cast<float>(0.01f * before));
  EXPECT_FLOAT_EQ(out[127], static_cast<float>(-0.01f * (before + 127 * (after - before) / 128)));

  // Silence leaves the gain where it was.
  fillRing(engine, 0.0f);
  const double kept = engine.gainState;
  engine.takeOutput(0);
  EXPECT_EQ(engine.gainState, kept);
}

TEST(SynthEngine, TheMasterGainScalesTheBlockBeforeTheLimiter) {
  Engine engine(smallOptions(64));
  engine.masterGain = 0.5;
  fillRing(engine, 0.25f);
  const float* out = engine.takeOutput(0);
  EXPECT_EQ(out[0], 0.125f);
  EXPECT_EQ(out[1], -0.125f);
  EXPECT_EQ(engine.levelPeak, 0.125);
  engine.masterGain = 8.0;
  out = engine.takeOutput(0);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(engine.limiterResult, 2.0);
}

TEST(SynthEngine, TheLimiterClipsAndNonFiniteSamplesAreCountedAndSilenced) {
  Engine engine(smallOptions(64));
  fillRing(engine, 0.25f);
  engine.ring[0] = std::numeric_limits<float>::quiet_NaN();
  engine.ring[4] = std::numeric_limits<float>::infinity();
  engine.ring[9] = 3.0f;
  const float* out = engine.takeOutput(0);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[5], 1.0f);
  EXPECT_EQ(out[6], 0.25f);
  EXPECT_EQ(engine.nanSamples, 1);
  EXPECT_EQ(engine.infiniteSamples, 1);
  EXPECT_TRUE(std::isnan(engine.levelLeft));
  EXPECT_EQ(engine.levelRight, 3.0);
  EXPECT_TRUE(std::isnan(engine.levelPeak));
  EXPECT_EQ(engine.limiterResult, 3.0);
}

TEST(SynthEngine, TwentyOneEmptyBlocksGiveSilenceWithoutTouchingTheGain) {
  Engine engine(smallOptions(64));
  for (int i = 0; i < 21; ++i) engine.renderBlock();
  fillRing(engine, 0.5f);
  engine.autoGain = 1;
  const float* out = engine.takeOutput(0);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(engine.gainStarted, 0);
  engine.emptyBlocks = 20;
  out = engine.takeOutput(0);
  EXPECT_NE(out[0], 0.0f);
}

TEST(SynthEngine, ResetRequestsAreDueWithinHalfABlockAndExpireAfterIt) {
  Engine engine(smallOptions(2048));
  struct Case {
    double blockStart;
    std::int32_t askingLane;
    bool due;
    std::size_t left;
  };
  const Case cases[] = {
      {9.99, 5, true, 1},   // lane 6's request stays
      {8.0, 5, false, 1},   // too early: consumed all the same
      {12.0, 5, false, 0},  // lane 6's request at 10 s has expired
  };
  for (const Case& c : cases) {
    engine.resetRequests.clear();
    engine.pushResetRequest(5, 10.0);
    engine.pushResetRequest(6, 10.0);
    engine.time = c.blockStart;
    EXPECT_EQ(engine.takeResetRequest(c.askingLane, nullptr), c.due) << c.blockStart;
    EXPECT_EQ(engine.resetRequests.size(), c.left) << c.blockStart;
  }
}

TEST(SynthEngine, TheBlendNeedsAHostAndAMixerLatency) {
  Engine engine(smallOptions(64));
  testing::NullEffectsHost host;
  engine.tailAware = 1;
  engine.mixerLatency = 0.5;
  engine.startBlend(1.0);
  EXPECT_TRUE(std::isnan(engine.blendStart));
  engine.effectsHost = &host;
  engine.mixerLatency = 0.0;
  engine.startBlend(1.0);
  EXPECT_TRUE(std::isnan(engine.blendStart));
  engine.mixerLatency = 0.5;
  engine.startBlend(1.0);
  EXPECT_EQ(engine.blendStart, 1.0);
  EXPECT_EQ(engine.blendEnd, 1.5);
  EXPECT_EQ(engine.latencyTail(), 0.5);
}

TEST(SynthEngine, BlendFadesTheProcessedSignalToAQuarterOverHalfItsWindow) {
  Engine engine(smallOptions(64));
  testing::NullEffectsHost host;
  engine.effectsHost = &host;
  engine.tailAware = 1;
  engine.mixerLatency = 128 / 44100.0;
  engine.startBlend(0.0);
  std::vector<float> left(64, 1.0f), right(64, -1.0f);
  engine.blendResetLanes(left.data(), right.data(), 64);
  // No registered lane: dry is 0, so the processed signal is scaled by cos(min(e, 1) acos 0.25).
  EXPECT_FLOAT_EQ(left[0], 1.0f);
  EXPECT_NEAR(left[32], std::cos(0.5 * std::acos(0.25)), 1e-6);
  EXPECT_NEAR(right[63], -std::cos(63 / 64.0 * std::acos(0.25)), 1e-6);
  EXPECT_FALSE(std::isnan(engine.blendStart));
  engine.time = engine.blockDuration;
  std::vector<float> later(64, 1.0f), laterRight(64, 1.0f);
  engine.blendResetLanes(later.data(), laterRight.data(), 64);
  EXPECT_NEAR(later[10], 0.25, 1e-6);
  EXPECT_TRUE(std::isnan(engine.blendStart));
}

TEST(SynthEngine, CheckSourcesReportsTheFirstFramesTheCacheLacks) {
  Engine engine(smallOptions(441));  // 10 ms blocks
  StreamCache cache;
  engine.streamCache = &cache;
  ControlHandler controls(engine, 1.0);
  SynthMixer mixer(engine.track.root.get(), "playTrack");
  NoteRecord record;
  record.source = "song";
  record.sourceOffset = 2.0;
  engine.track.addNote(0.0, "none", 0, &mixer, record, &controls);
  testing::putRamp(cache, "song", 44100 * 2 + 441);  // up to 2.01 s
  engine.time = 0.0;
  // The window: [2.0, 2.0 + 2 blocks) = frames 88200 to 89082, of which the cache lacks the end.
  auto shortfall = engine.checkSources();
  ASSERT_TRUE(shortfall);
  EXPECT_EQ(shortfall->source, "song");
  EXPECT_EQ(shortfall->firstFrame, 88200);
  EXPECT_EQ(shortfall->frameCount, 882);
  EXPECT_EQ(shortfall->time, 0.0);
  cache.setDuration("song", 0, 2.0 + 441 / 44100.0);  // the source ends where the cache does
  EXPECT_FALSE(engine.checkSources());
}

TEST(SynthEngine, CheckSourcesWidensTheWindowWithTheSpeedUpToFourTimes) {
  struct Case {
    double speed;
    std::int64_t frames;
  };
  for (const Case& c : {Case{1.0, 882}, Case{-3.0, 3 * 882}, Case{8.0, 4 * 882}, Case{0.5, 882}}) {
    Engine engine(smallOptions(441));
    StreamCache cache;
    engine.streamCache = &cache;
    ControlHandler controls(engine, 1.0);
    SynthMixer mixer(engine.track.root.get(), "playTrack");
    NoteRecord record;
    record.source = "song";
    record.speed = c.speed;
    record.sourceOffset = 5.0;
    engine.track.addNote(0.0, "none", 0, &mixer, record, &controls);
    cache.setSampleRate("song", 44100);
    const auto shortfall = engine.checkSources();
    ASSERT_TRUE(shortfall) << c.speed;
    EXPECT_EQ(shortfall->firstFrame, 5 * 44100) << c.speed;
    EXPECT_EQ(shortfall->frameCount, c.frames) << c.speed;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
