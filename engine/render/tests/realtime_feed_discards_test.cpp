// What an export's feed lets go of while the render thread calls it is freed on the feed's discard
// thread: the thread that hands a thing over frees nothing, a full ring makes it wait for room and
// drops nothing, what is left when the discard thread ends is destroyed then, and a drain waits for
// what was handed over before it. A source's
// unload hands its readers, planes and stream over without waiting for a lock, its planes count as
// no longer held at once, and the source reads as before when it is loaded again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/cache/exports/source_inputs.h"
#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/render/offline/discard_thread.h"
#include "engine/synth/discards.h"
#include "testing/realtime/realtime_checker.h"

namespace tessaro::audio_engine::render {
namespace {

namespace fs = std::filesystem;
using tso::testing::RealtimeChecker;

// Records on which thread and in which order it was destroyed; the first one may be held at its
// destruction until the gate opens.
struct Tracked {
  struct Log {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<bool> gateOpen{true};
  };
  Tracked(Log& log_, int number_) : log(&log_), number(number_) {}
  Tracked(Tracked&& other) noexcept : log(std::exchange(other.log, nullptr)), number(other.number) {}
  ~Tracked() {
    if (log == nullptr) return;
    while (!log->gateOpen.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard guard(log->mutex);
    log->order.push_back(number);
    log->threads.push_back(std::this_thread::get_id());
  }
  Log* log;
  int number;
};

std::unique_ptr<synth::Discarded> tracked(Tracked::Log& log, int number) {
  return std::make_unique<synth::DiscardedThing<Tracked>>(Tracked(log, number));
}

bool waitFor(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(DiscardThread, WhatIsHandedOverIsDestroyedOnItsThreadInOrderAndTheHandingThreadFreesNothing) {
  Tracked::Log log;
  std::vector<std::unique_ptr<synth::Discarded>> things;
  for (int i = 0; i < 100; ++i) things.push_back(tracked(log, i));
  {
    DiscardThread discards(16);
    const synth::DiscardSink sink = discards.sink();
    RealtimeChecker checker;
    for (auto& thing : things) sink(std::move(thing));
    // Planes, as the feed hands them over: the holder is made here, the plane freed there.
    synth::discard(sink, std::make_shared<const std::vector<float>>(4096, 0.5f));
    const tso::testing::RealtimeUsage usage = checker.stop();
    EXPECT_EQ(usage.releases, 0u) << usage;
    ASSERT_TRUE(waitFor([&] { return discards.destroyed() == 101; }));
    EXPECT_EQ(discards.handedOver(), 101u);
  }
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(log.order, expected);
  for (const std::thread::id id : log.threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(DiscardThread, AFullRingMakesTheProducerWaitForRoomAndDropsNothingAndTheEndDestroysWhatIsLeft) {
  Tracked::Log log;
  log.gateOpen = false;
  auto discards = std::make_unique<DiscardThread>(2);
  std::atomic<bool> handed{false};
  // The first thing's destruction holds the thread: the ring fills behind it.
  std::thread producer([&] {
    for (int i = 0; i < 6; ++i) discards->handOver(tracked(log, i));
    handed = true;
  });
  ASSERT_TRUE(waitFor([&] { return discards->waitsForRoom() >= 1; }));
  EXPECT_FALSE(handed.load());
  log.gateOpen = true;
  producer.join();
  EXPECT_EQ(discards->handedOver(), 6u);
  // Ended at once: what it had not destroyed yet is destroyed before it goes.
  discards.reset();
  EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(DiscardThread, ADrainReturnsOnceWhatWasHandedOverBeforeItIsDestroyed) {
  Tracked::Log log;
  DiscardThread discards(8);
  // Nothing handed over: nothing to wait for.
  discards.drain();
  log.gateOpen = false;
  for (int i = 0; i < 3; ++i) discards.handOver(tracked(log, i));
  std::atomic<bool> drained{false};
  std::thread waiter([&] {
    discards.drain();
    drained = true;
  });
  // Held by the first thing's destruction, the drain waits; another thread's drain sees the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(drained.load());
  log.gateOpen = true;
  discards.drain();
  waiter.join();
  EXPECT_TRUE(drained.load());
  std::lock_guard guard(log.mutex);
  EXPECT_EQ(log.order, (std::vector<int>{0, 1, 2}));
}

class UnloadTest : public ::testing::Test {
 protected:
  void addSource(const std::string& key, const fs::path& file, double seconds) {
    model::Audio& audio = project.audio[key];
    audio.key = key;
    audio.filePath = file.string();
    audio.sampleRate = 44100;
    audio.duration = seconds;
    schedule::ClipSource clip;
    clip.audioKey = key;
    schedule.clipSources.push_back(clip);
  }

  codec::testing::TempFolder folder;
  model::Project project;
  schedule::ExportSchedule schedule;
};

TEST_F(UnloadTest, AnUnloadHandsEverySourceKindOverWithoutFreeingOrWaitingAndTheSourceReadsAgainAfterALoad) {
  const fs::path wav = codec::testing::makeTone(folder.file("pcm.wav"), 44100, 2, 3.0, {"-c:a", "pcm_s16le"});
  const fs::path mp3 = codec::testing::makeTone(folder.file("mono.mp3"), 44100, 1, 3.0, {"-c:a", "libmp3lame"});
  const fs::path flac = codec::testing::makeTone(folder.file("stream.flac"), 44100, 2, 30.0, {"-c:a", "flac"});
  addSource("a key longer than a short string's room: in place", wav, 3.0);
  addSource("whole", mp3, 3.0);
  addSource("streamed", flac, 30.0);
  const std::vector<std::string> keys{"a key longer than a short string's room: in place", "whole", "streamed"};

  // The whole decode and the stream in inputs of their own; the first reads the PCM file in place.
  for (const bool streamed : {false, true}) {
    SourceInputs inputs(project, schedule, "", 0, {});
    inputs.setStreamDecoding(streamed);
    DiscardThread discards;
    inputs.setDiscards(discards.sink());
    const std::vector<std::string> loaded = streamed ? std::vector<std::string>{keys[2]}
                                                     : std::vector<std::string>{keys[0], keys[1]};
    std::vector<std::vector<float>> before;
    const auto readBack = [&](const std::string& key) {
      if (streamed) inputs.readAhead(key, 0, 44100);
      std::vector<float> left(44100), right(44100);
      EXPECT_TRUE(inputs.read(key, 0, 0, 44100, left.data(), right.data(), 44100)) << key;
      left.insert(left.end(), right.begin(), right.end());
      return left;
    };
    for (const std::string& key : loaded) {
      inputs.load(key);
      before.push_back(readBack(key));
    }
    const std::int64_t peak = inputs.peakHeldBytes();
    EXPECT_GT(peak, 0) << "the mp3 and the stream hold decoded planes";

    // The planes wait on the ring until its thread destroys them, which the gate below holds back.
    Tracked::Log log;
    log.gateOpen = false;
    discards.handOver(tracked(log, 0));
    // A stream's decoder thread may hold its lock for a moment: the unload is tried again then, as
    // the feed tries at its next beat.
    RealtimeChecker checker;
    for (const std::string& key : loaded) {
      while (!inputs.tryUnload(key)) std::this_thread::yield();
    }
    const tso::testing::RealtimeUsage usage = checker.stop();
    EXPECT_EQ(usage.releases, 0u) << usage;
    EXPECT_EQ(usage.lockWaits, 0u) << usage;
    EXPECT_GT(discards.handedOver(), 1u);
    for (const std::string& key : loaded) EXPECT_FALSE(inputs.isLoaded(key)) << key;

    // Counted as let go of at the hand-over: the same sources loaded again raise no new peak.
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      inputs.load(loaded[i]);
      EXPECT_EQ(readBack(loaded[i]), before[i]) << loaded[i];
    }
    EXPECT_EQ(inputs.peakHeldBytes(), peak);
    log.gateOpen = true;
    ASSERT_TRUE(waitFor([&] { return discards.destroyed() == discards.handedOver(); }));
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::render
