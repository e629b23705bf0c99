// The channel control handlers: the ring of per-block slots addressed by time, overrides, mutes
// and defaults, late automation, control lists, and the sound-effect channel's noise controls.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/schedule/beats/lane_step.h"
#include "engine/synth/channels/control_handler.h"
#include "engine/synth/engine.h"
#include "engine/synth/synth_controller.h"
#include "engine/synth/tests/async_effects_host.h"
#include "engine/synth/tests/synth_test_support.h"

namespace tessaro::audio_engine::synth {
namespace {

using testing::smallOptions;

schedule::LaneStep step(std::int32_t lane, double fromTime, std::int32_t blocks, std::vector<std::int32_t> controls,
                        std::vector<float> values) {
  schedule::LaneStep update;
  update.updateLane = lane;
  update.firstBlockTime = fromTime;
  update.blockCount = blocks;
  update.updateControls = std::move(controls);
  update.updateValues = std::move(values);
  return update;
}

TEST(ControlHandler, TheRingReachesTheHorizonPlusTenBlocks) {
  Engine engine(smallOptions(2048));
  ControlHandler handler(engine, 2048 / 44100.0 * 1024);
  EXPECT_EQ(handler.ringSize, 1034);
  EXPECT_DOUBLE_EQ(handler.horizonSeconds, 1034 * engine.blockDuration);
  // Slots are addressed by absolute time: block k and block k + 1034 share one.
  EXPECT_EQ(handler.slotIndex(5 * engine.blockDuration), 5);
  EXPECT_EQ(handler.slotIndex((5 + 1034) * engine.blockDuration), 5);
  EXPECT_EQ(handler.slotIndex(-3.0), 0);
  EXPECT_EQ(handler.slotIndex(NAN), 0);
  EXPECT_EQ(handler.slotIndex(INFINITY), 0);
}

TEST(ControlHandler, ValuesComeFromAutomationOverridesFallbacksAndDefaults) {
  Engine engine(smallOptions(64));
  ControlHandler handler(engine, 1.0);
  struct Case {
    const char* what;
    std::uint32_t control;
    double fallback;
    double expected;  // NaN: expect NaN
  };
  handler.applyUpdates({7, 500}, 0.0, 1, {-6.0f, 0.25f});
  handler.override(500, ControlOverride{0.75, false});
  handler.override(600, ControlOverride{0.0, true});
  const Case cases[] = {
      {"automation", 7, NAN, -6.0},
      {"override wins", 500, NAN, 0.75},
      {"blank override", 600, 0.5, NAN},
      {"fallback", 901, 0.25, 0.25},
      {"no default", 901, NAN, 0.0},
      {"built-in default", 140, NAN, 1.0},
      {"above 65535", 70000, NAN, 0.0},
  };
  for (const Case& c : cases) {
    const double value = handler.valueAt(0.0, c.control, c.fallback);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(value)) << c.what;
    } else {
      EXPECT_EQ(value, c.expected) << c.what;
    }
  }
  handler.setMuted(true);
  EXPECT_EQ(handler.valueAt(0.0, 7, NAN), -120.0);
  handler.override(7, ControlOverride{0.0, false});
  EXPECT_EQ(handler.valueAt(0.0, 7, NAN), -120.0);
  handler.override(7, ControlOverride{0.0, true});
  EXPECT_EQ(handler.valueAt(0.0, 7, NAN), -120.0);
  // Overridden controls (blank ones too) and NaN values stay out of the slot's list.
  handler.applyUpdates({3, 7, 500, 600}, 0.0, 1, {1.0f, 2.0f, 3.0f, 4.0f});
  handler.applyUpdates({3, 9}, engine.blockDuration, 1, {NAN, 5.0f});
  EXPECT_EQ(handler.controlsAt(0.0), (std::vector<double>{3, 1}));
  EXPECT_EQ(handler.controlsAt(engine.blockDuration), (std::vector<double>{9, 5}));
}

TEST(ControlHandler, AnUpdateReplacesItsSlotsWhole) {
  Engine engine(smallOptions(64));
  ControlHandler handler(engine, 1.0);
  const double d = engine.blockDuration;
  handler.applyUpdates({1, 2}, 0.0, 3, {1, 2, 3, 4, 5, 6});
  handler.applyUpdates({2}, d, 1, {9});
  EXPECT_EQ(handler.valueAt(0.0, 1, NAN), 1.0);
  EXPECT_EQ(handler.valueAt(d, 1, NAN), 0.0);  // dropped: the later update lacks it
  EXPECT_EQ(handler.valueAt(d, 2, NAN), 9.0);
  EXPECT_EQ(handler.valueAt(2 * d, 2, NAN), 6.0);
  // Ten blocks after a block, its slot is emptied.
  handler.dropOld(10 * d);  // not after ten blocks yet
  EXPECT_EQ(handler.valueAt(0.0, 2, NAN), 2.0);
  handler.dropOld(10.1 * d);
  EXPECT_EQ(handler.valueAt(0.0, 2, NAN), 0.0);
  EXPECT_EQ(handler.valueAt(2 * d, 2, NAN), 6.0);
  // Controls in any order land sorted, once each; a repeated control keeps its last value.
  handler.applyUpdates({9, 3, 9, 5, 12}, 4 * d, 1, {1, 2, 3, 4, 5});
  EXPECT_EQ(handler.controlsAt(4 * d), (std::vector<double>{3, 2, 5, 4, 9, 3, 12, 5}));
  // A cleared ring drops what later updates write into it as before.
  handler.clearRing();
  EXPECT_EQ(handler.valueAt(2 * d, 2, NAN), 0.0);
  handler.dropOld(11 * d);
  handler.applyUpdates({2}, 3 * d, 1, {7});
  EXPECT_EQ(handler.valueAt(3 * d, 2, NAN), 7.0);
  handler.dropOld(13 * d);
  EXPECT_EQ(handler.valueAt(3 * d, 2, NAN), 0.0);
}

TEST(ControlHandler, ARememberedBlockAnswersLikeEveryOtherTime) {
  Engine engine(smallOptions(64));
  ControlHandler handler(engine, 1.0);
  const double d = engine.blockDuration;
  const double wrapped = handler.ringSize * d;
  handler.applyUpdates({4}, 2 * d, 3, {2.0f, 3.0f, 4.0f});
  handler.beginBlock(3 * d);
  struct Case {
    const char* what;
    double time;
    double expected;
  };
  const Case cases[] = {
      {"the remembered block", 3 * d, 3.0},
      {"the block before", 2 * d, 2.0},
      {"the block after", 4 * d, 4.0},
      {"the same slot a ring later", 3 * d + wrapped, 3.0},
      {"an empty slot", 5 * d, 0.0},
      {"before zero", -d, 0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(handler.valueAt(c.time, 4, NAN), c.expected) << c.what;
  // The remembered slot is read afresh: updates and drops written after it show.
  handler.applyUpdates({4}, 3 * d, 1, {9.0f});
  EXPECT_EQ(handler.valueAt(3 * d, 4, NAN), 9.0);
  handler.dropOld(13.1 * d);
  EXPECT_EQ(handler.valueAt(3 * d, 4, NAN), 0.0);
  // A remembered time below zero is the slot of zero.
  handler.applyUpdates({4}, 0.0, 1, {1.0f});
  handler.beginBlock(-d);
  EXPECT_EQ(handler.valueAt(-d, 4, NAN), 1.0);
  EXPECT_EQ(handler.valueAt(0.0, 4, NAN), 1.0);
}

TEST(ControlHandler, OnlyAHandlerOfTheSameRingLendsItsRememberedSlot) {
  Engine engine(smallOptions(64));
  const double d = engine.blockDuration;
  ControlHandler lender(engine, 1.0);
  // Past the lender's ring its slots wrap; a longer ring and another engine's ring have other slots.
  const double time = (lender.ringSize + 3) * d;
  lender.beginBlock(time);
  Engine otherEngine(smallOptions(128));
  ControlHandler sameRing(engine, 1.0), longerRing(engine, 2.0), otherEngineRing(otherEngine, 2.0);
  ASSERT_NE(longerRing.slotIndex(time), lender.slotIndex(time));
  ASSERT_NE(otherEngineRing.slotIndex(time), lender.slotIndex(time));
  for (ControlHandler* handler : {&sameRing, &longerRing, &otherEngineRing}) {
    handler->applyUpdates({4}, time, 1, {7.0f});
    handler->beginBlock(time, &lender);
    EXPECT_EQ(handler->valueAt(time, 4, NAN), 7.0) << handler->ringSize;
  }
  // A handler that remembered another time lends nothing either.
  ControlHandler later(engine, 2.0);
  later.beginBlock(time + d);
  ControlHandler borrower(engine, 2.0);
  borrower.applyUpdates({4}, time, 1, {8.0f});
  borrower.beginBlock(time, &later);
  EXPECT_EQ(borrower.valueAt(time, 4, NAN), 8.0);
  // Dropping lends the same way: each handler empties its own slot of ten blocks before.
  const double end = time + 10 * d;
  lender.dropOld(end);
  for (ControlHandler* handler : {&sameRing, &longerRing, &otherEngineRing}) {
    handler->dropOld(end, &lender);
    EXPECT_EQ(handler->valueAt(time, 4, NAN), handler == &otherEngineRing ? 7.0 : 0.0) << handler->ringSize;
  }
  later.dropOld(end + d);
  borrower.dropOld(end, &later);
  EXPECT_EQ(borrower.valueAt(time, 4, NAN), 0.0);
}

TEST(ControlHandler, LateBlocksAreSkippedAndCountedOnce) {
  Engine engine(smallOptions(64));
  ControlHandler handler(engine, 1.0);
  const double d = engine.blockDuration;
  engine.time = 30 * d;
  std::vector<float> values;
  for (int i = 0; i < 15; ++i) values.push_back(static_cast<float>(i));
  handler.applyUpdates({5}, 10 * d, 15, values);
  EXPECT_EQ(engine.lateControlUpdates.load(), 1);
  // 20 blocks late: 12 skipped, the rest start 8 blocks before the engine's time.
  EXPECT_EQ(handler.valueAt(22 * d, 5, NAN), 12.0);
  EXPECT_EQ(handler.valueAt(24 * d, 5, NAN), 14.0);
  EXPECT_EQ(handler.valueAt(21 * d, 5, -1.0), -1.0);
  // Control numbers the ring cannot hold and values a short record lacks change nothing.
  handler.applyUpdates({70000, 6}, 30 * d, 2, {1.0f, 2.0f});
  EXPECT_EQ(handler.valueAt(30 * d, 70000 % 65536, NAN), 0.0);
  EXPECT_EQ(handler.valueAt(30 * d, 6, NAN), 2.0);
  EXPECT_EQ(handler.valueAt(31 * d, 6, NAN), 0.0);
}

TEST(ControlHandler, ControlListsGiveDefaultsAndNewGenerations) {
  Engine engine(smallOptions(64));
  ControlHandler handler(engine, 1.0);
  ControlList list;
  list.assign({{"gain", 400, 0.5, 0, 0}, {"gain", 401, 0.6, 0, 0}, {"other", 400, 0.7, 0, 0}});
  EXPECT_EQ(list.numbers, (std::vector<std::uint32_t>{400, 401}));
  EXPECT_EQ(list.byName.at("gain")->number, 401u);
  EXPECT_EQ(list.byNumber.at(400)->name, "other");
  const std::uint64_t generation = list.generation;
  list.assign({});
  EXPECT_GT(list.generation, generation);
  list.assign({{"gain", 400, 0.5, 0, 0}, {"other", 400, 0.7, 0, 0}});
  handler.setControlList(&list);
  EXPECT_EQ(handler.valueAt(0, 400, NAN), 0.7);  // later entries win
  handler.setByName("gain", 0.9);
  EXPECT_EQ(handler.valueAt(0, 400, NAN), 0.9);
  EXPECT_EQ(list.byName.at("gain")->value, 0.9);
  handler.setByName("absent", 1.0);
}

TEST(ControlHandler, TheSoundEffectChannelFollowsVirtualNoise) {
  Engine engine(smallOptions(64));
  SoundEffectControlHandler handler(engine, 1.0);
  handler.override(1004, ControlOverride{0.5, false});
  handler.override(900, ControlOverride{0.3, false});
  EXPECT_NEAR(handler.valueAt(0, 7, 5.0), 20 * std::log10(0.5), 1e-12);
  EXPECT_EQ(handler.valueAt(0, 201, NAN), 1.0);
  EXPECT_EQ(handler.valueAt(0, 102, NAN), 20000.0);
  EXPECT_NEAR(handler.valueAt(0, 103, NAN), 0.9, 1e-12);
  EXPECT_EQ(handler.valueAt(0, 104, NAN), 1.0);
  EXPECT_EQ(handler.valueAt(0, 900, 7.0), 0.3);
  handler.override(1004, ControlOverride{0.0, false});
  EXPECT_EQ(handler.valueAt(0, 7, NAN), -144.0);
  EXPECT_EQ(handler.valueAt(0, 201, 1.0), 0.0);  // the caller's fallback is never used
  handler.override(1004, ControlOverride{1e-9, false});
  EXPECT_EQ(handler.valueAt(0, 7, NAN), -144.0);
}

TEST(ControlHandler, AnUpdateThatReachesBlocksInFlightFlushesFirst) {
  testing::AsyncEffectsHost host(true, true);
  SynthControllerOptions options;
  options.synth = smallOptions(128);
  options.synth.slotsPerChunk = 512;
  SynthController controller(options);
  StreamCache cache;
  testing::putSine(cache, "sine", 100000, 440.0);
  StudioChannelsOptions desk;
  desk.useEffectsHost = true;
  desk.spectralEq = false;
  desk.flanger = false;
  desk.trackChannelCount = 2;
  desk.soundEffectChannel = 2;
  desk.controlHorizon = 1.0;
  controller.setup(desk, {}, &cache, 44100.0, 1);
  controller.engine()->effectsHost = &host;
  std::vector<std::int64_t> delivered;
  controller.start([&](std::vector<float>, const RecordMetaData&) { delivered.push_back(0); });
  NoteRecord record;
  record.source = "sine";
  record.channel = 1;
  controller.addNote(0.0, record, 0.0, 0.0);
  controller.deferDelivery = true;
  const double d = controller.engine()->blockDuration;
  controller.renderUntil(6.5 * d);
  ASSERT_GT(controller.engine()->jobs.size(), 0u);
  const double newest = controller.engine()->pendingRange()->newest;
  // Far enough ahead: written without a flush.
  controller.handleControlUpdates(step(1, newest + 3 * d, 2, {300}, {0.5f, 0.5f}));
  EXPECT_GT(controller.engine()->jobs.size(), 0u);
  // Within two blocks of the newest block in flight: its effects work is finished first.
  controller.handleControlUpdates(step(1, newest + 2 * d, 2, {300}, {0.5f, 0.5f}));
  EXPECT_EQ(controller.engine()->jobs.size(), 0u);
  EXPECT_EQ(controller.pendingBlocks(), 0u);
  EXPECT_EQ(controller.channels()->mixerFor(1)->controls->valueAt(newest + 2 * d, 300, NAN), 0.5);
  try {
    controller.handleControlUpdates(step(7, 0.0, 1, {300}, {1.0f}));
    FAIL() << "expected an error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "StudioChannels.handleReceivedControlUpdates: no mixer for channel 7");
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
