// What a playing desk lets go of while a render thread drives it goes to its engine's discard
// sink and is not freed there: control slots given more controls than their room, notes beyond the
// room of the track's and the channel's lists, the notes a cut drops, and the lists and channels the
// stream cache outgrows or removes. The desk plays on as it would have: the cut keeps the earlier
// notes and marks those on a cut channel as fading, and every control of the update is read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/schedule/beats/lane_step.h"
#include "engine/synth/discards.h"
#include "engine/synth/stream_cache.h"
#include "engine/synth/synth_controller.h"
#include "testing/realtime/realtime_checker.h"

namespace tessaro::audio_engine::synth {
namespace {

using tso::testing::RealtimeChecker;

// What the sink received, in room made before the count.
struct Received {
  Received() { things.reserve(4096); }
  std::vector<std::unique_ptr<Discarded>> things;
  DiscardSink sink() {
    return [this](std::unique_ptr<Discarded> thing) { things.push_back(std::move(thing)); };
  }
};

struct PlayingDesk {
  explicit PlayingDesk(bool withSink) {
    SynthControllerOptions options;
    options.synth.blockSize = 2048;
    controller = std::make_unique<SynthController>(options);
    controller->setup(StudioChannelsOptions{}, {}, &cache, 44100.0, 1);
    if (withSink) {
      controller->engine()->discards = received.sink();
      cache.setDiscards(received.sink());
    }
  }
  Received received;
  StreamCache cache;
  std::unique_ptr<SynthController> controller;
};

// Drives the desk through what outgrows its room and what a cut drops; what the thread freed.
tso::testing::RealtimeUsage outgrow(PlayingDesk& desk, std::int32_t controls, std::size_t notes) {
  SynthController& controller = *desk.controller;
  schedule::LaneStep update;
  update.updateLane = 0;
  update.firstBlockTime = 0.0;
  update.blockCount = 20;
  for (std::int32_t c = 0; c < controls; ++c) update.updateControls.push_back(3000 + c);
  update.updateValues.assign(static_cast<std::size_t>(update.blockCount * controls), 0.25f);
  std::vector<NoteRecord> records(notes);
  for (std::size_t i = 0; i < notes; ++i) records[i].channel = i % 2 == 0 ? 0 : 1;
  auto plane = std::make_shared<const std::vector<float>>(64, 0.5f);

  RealtimeChecker checker;
  controller.handleControlUpdates(update);
  for (std::size_t i = 0; i < notes; ++i) controller.addNote(10.0 + static_cast<double>(i) * 0.01, records[i], -1, 0);
  controller.cutNotesFrom(10.0 + static_cast<double>(notes / 2) * 0.01);
  for (std::int64_t k = 0; k < 40; ++k) desk.cache.putShared(plane, plane, "source", 2, k * 64, 64, 0);
  desk.cache.moveToBackup("source", 2);
  desk.cache.putShared(plane, plane, "source", 2, 0, 64, 0);
  desk.cache.resetChannel("source", 2);
  return checker.stop();
}

TEST(RealtimeDiscards, ListsThatOutgrowTheirRoomAndTheNotesACutDropsGoToTheSinkUnfreed) {
  // More controls than a slot has room for, more notes than the track's list and channel 0's list.
  const auto controls = static_cast<std::int32_t>(ControlHandler::kSlotRoom + 9);
  const std::size_t notes = SynthTrack::kNoteRoom + 100;
  PlayingDesk freeing(false);
  EXPECT_GT(outgrow(freeing, controls, notes).releases, 0u) << "without a sink the same steps free";
  PlayingDesk desk(true);
  const tso::testing::RealtimeUsage usage = outgrow(desk, controls, notes);
  EXPECT_EQ(usage.releases, 0u) << usage;

  // The desk plays on as before: every control of the update reads back, the notes from the cut on
  // went, and the kept ones, on channels the cut touched, fade.
  SynthController& controller = *desk.controller;
  const ControlHandler& track = *controller.channels()->mixerFor(0)->controls;
  const double block = controller.engine()->blockDuration;
  for (std::int32_t c = 0; c < controls; ++c) EXPECT_EQ(track.valueAt(block * 5, 3000 + c, NAN), 0.25f) << c;
  const SynthTrack& kept = controller.engine()->track;
  ASSERT_EQ(kept.notes.size(), notes / 2);
  for (const auto& note : kept.notes) EXPECT_NE(note->fading, 0);
  EXPECT_GT(desk.received.things.size(), 3u) << "what went waits with the sink";
}

TEST(RealtimeDiscards, ARemovedChannelIsKeptForTheNextOneSoThatClosingAndOpeningSourcesFreesNothing) {
  StreamCache cache;
  auto plane = std::make_shared<const std::vector<float>>(64, 0.5f);
  auto other = std::make_shared<const std::vector<float>>(64, -0.25f);
  // A channel made and removed once: its storage is what the later ones use.
  cache.putShared(plane, plane, "first", 0, 0, 64, 0);
  cache.resetChannel("first", 0);
  cache.putShared(plane, plane, "second", 0, 0, 64, 0);
  RealtimeChecker checker;
  cache.resetChannel("second", 0);
  cache.putShared(other, other, "first", 0, 0, 64, 0);
  cache.resetChannel("first", 0);
  cache.putShared(other, other, "second", 3, 0, 64, 0);
  const tso::testing::RealtimeUsage usage = checker.stop();
  EXPECT_EQ(usage.releases, 0u) << usage;

  // The kept channel serves as the one it became, and the removed ones serve nothing.
  std::vector<float> left(64), right(64);
  StereoSpan target{left.data(), right.data(), 64};
  EXPECT_TRUE(cache.read(target, "second", 3, 0, 64));
  EXPECT_EQ(left[10], -0.25f);
  EXPECT_FALSE(cache.read(target, "second", 0, 0, 64));
  EXPECT_FALSE(cache.read(target, "first", 0, 0, 64));
  EXPECT_EQ(plane.use_count(), 1) << "the removed blocks let go of their planes";
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
