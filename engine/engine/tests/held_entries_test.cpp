// The held notes and control updates of a live render with effects: pruning a full list on the
// holding thread neither allocates nor frees there, while the entries that ended long ago are
// dropped and kept ones stay in order; the dropped entries' storage is freed where the held drops
// are freed, or where they are dropped while nobody frees them, each entry once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine/render/held_drops.h"
#include "engine/engine/render/held_entries.h"
#include "testing/realtime/realtime_checker.h"

namespace tessaro::audio_engine::engine {
namespace {

using tso::testing::RealtimeChecker;
using tso::testing::RealtimeUsage;

// Longer than any short-string buffer, so that each held note owns heap storage.
const std::string kSource = "a stream cache key long enough to live on the heap";

// Counts the notes' sources let go of.
struct Releases {
  std::atomic<std::uint64_t> total{0};
};

class CountedHold final : public synth::SourceHold {
 public:
  explicit CountedHold(Releases& releases) : releases_(releases) {}
  ~CountedHold() override { releases_.total.fetch_add(1); }
  void release() override {}

 private:
  Releases& releases_;
};

exporter::PendingNote note(double time, double releaseTime, double releaseLength, Releases* releases = nullptr) {
  exporter::PendingNote pending;
  pending.time = time;
  pending.note.source = kSource;
  pending.releaseTime = releaseTime;
  pending.releaseLength = releaseLength;
  if (releases != nullptr) pending.note.sourceHold = std::make_shared<CountedHold>(*releases);
  return pending;
}

schedule::LaneStep update(double firstBlockTime, std::int32_t blockCount) {
  schedule::LaneStep step;
  step.firstBlockTime = firstBlockTime;
  step.blockCount = blockCount;
  step.updateControls.assign(8, 7);
  step.updateValues.assign(64, 0.5f);
  return step;
}

constexpr double kBlock = 0.01;

TEST(HeldEntriesTest, PruningAFullListOfNotesNeitherAllocatesNorFreesOnTheHoldingThread) {
  HeldDrops drops;
  HeldEntries held(drops);
  // Ended at 0.15 s, then a note still sounding, one ended 1 s ago and one never released.
  for (std::size_t i = 0; i + 3 < HeldEntries::kEntries; ++i) held.holdNote(note(0.0, 0.1, 0.05), 1, 0.2);
  held.holdNote(note(0.5, -1.0, 0.0), 2, 0.5);
  held.holdNote(note(2.0, 2.9, 0.1), 3, 3.0);
  held.holdNote(note(3.0, 3.5, 0.0), 4, 3.5);
  ASSERT_EQ(held.notes().size(), HeldEntries::kEntries);
  exporter::PendingNote next = note(4.0, -1.0, 0.0);
  RealtimeChecker checker;
  held.holdNote(std::move(next), 5, 4.0);
  const RealtimeUsage usage = checker.stop();
  EXPECT_EQ(usage, RealtimeUsage{});
  ASSERT_EQ(held.notes().size(), 4u);
  const std::vector<std::int32_t> slots{held.notes()[0].slot, held.notes()[1].slot, held.notes()[2].slot,
                                        held.notes()[3].slot};
  EXPECT_EQ(slots, (std::vector<std::int32_t>{2, 3, 4, 5}));
  for (const HeldEntries::Note& entry : held.notes()) EXPECT_EQ(entry.note.note.source, kSource);
  RealtimeChecker freeing;
  drops.freeDropped();
  EXPECT_GE(freeing.stop().releases, HeldEntries::kEntries - 3);
}

TEST(HeldEntriesTest, PruningAFullListOfControlUpdatesNeitherAllocatesNorFreesOnTheHoldingThread) {
  HeldDrops drops;
  HeldEntries held(drops);
  for (std::size_t i = 0; i + 1 < HeldEntries::kEntries; ++i) held.holdControlUpdate(update(0.0, 4), 0.1, kBlock);
  // Ends at 2.05 s: 1.95 s before the next one comes.
  held.holdControlUpdate(update(2.0, 5), 2.0, kBlock);
  schedule::LaneStep next = update(4.0, 4);
  RealtimeChecker checker;
  held.holdControlUpdate(std::move(next), 4.0, kBlock);
  EXPECT_EQ(checker.stop(), RealtimeUsage{});
  ASSERT_EQ(held.controlUpdates().size(), 2u);
  EXPECT_EQ(held.controlUpdates()[0].firstBlockTime, 2.0);
  EXPECT_EQ(held.controlUpdates()[1].firstBlockTime, 4.0);
  EXPECT_EQ(held.controlUpdates()[1].updateValues.size(), 64u);
  RealtimeChecker freeing;
  drops.freeDropped();
  // Each dropped update frees its two lists.
  EXPECT_GE(freeing.stop().releases, 2 * (HeldEntries::kEntries - 1));
}

TEST(HeldEntriesTest, BatchesFreedInTurnKeepEveryRoundOfPruningFreeOfAllocations) {
  HeldDrops drops;
  HeldEntries held(drops);
  double now = 0.0;
  for (int round = 0; round < 5; ++round) {
    while (held.notes().size() < HeldEntries::kEntries) held.holdNote(note(now, now, 0.0), 1, now);
    now += 10.0;
    exporter::PendingNote next = note(now, now, 0.0);
    RealtimeChecker checker;
    held.holdNote(std::move(next), 1, now);
    EXPECT_EQ(checker.stop(), RealtimeUsage{}) << "round " << round;
    EXPECT_EQ(held.notes().size(), 1u) << "round " << round;
    // Once the control thread is late by a round: the other batch takes the drops meanwhile.
    if (round != 1) drops.freeDropped();
  }
}

TEST(HeldEntriesTest, WhileNobodyFreesTheDropsTheListStillKeepsItsBound) {
  HeldDrops drops;
  HeldEntries held(drops);
  double now = 0.0;
  std::vector<RealtimeUsage> usages;
  for (int round = 0; round < 3; ++round) {
    while (held.notes().size() < HeldEntries::kEntries) held.holdNote(note(now, now, 0.0), 1, now);
    now += 10.0;
    exporter::PendingNote next = note(now, now, 0.0);
    RealtimeChecker checker;
    held.holdNote(std::move(next), 1, now);
    usages.push_back(checker.stop());
    EXPECT_EQ(held.notes().size(), 1u) << "round " << round;
  }
  // Both batches take a round's drops; the third round's are freed where they are dropped.
  EXPECT_EQ(usages[0], RealtimeUsage{});
  EXPECT_EQ(usages[1], RealtimeUsage{});
  EXPECT_GE(usages[2].releases, HeldEntries::kEntries - 1);
}

TEST(HeldEntriesTest, EveryDroppedNoteIsFreedOnceWhileAnotherThreadHoldsOn) {
  Releases releases;
  constexpr std::uint64_t kNotes = 20000;
  {
    HeldDrops drops;
    std::atomic<bool> holding{true};
    std::thread holder([&] {
      {
        HeldEntries held(drops);
        for (std::uint64_t i = 0; i < kNotes; ++i) {
          const double now = static_cast<double>(i) * 0.01;
          held.holdNote(note(now, now, 0.0, &releases), 1, now);
        }
      }
      holding.store(false);
    });
    while (holding.load()) drops.freeDropped();
    holder.join();
  }
  EXPECT_EQ(releases.total.load(), kNotes);
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
