#include "engine/engine/preview/preview_voice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"

namespace tessaro::audio_engine::engine {
namespace {

using namespace std::chrono_literals;
using codec::testing::TempFolder;

class Events {
 public:
  PreviewVoice::Listener listener() {
    return [this](const PreviewEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    };
  }
  // Waits for the n-th event.
  std::vector<PreviewEvent> await(std::size_t n) {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
      {
        std::lock_guard lock(mutex_);
        if (events_.size() >= n) return events_;
      }
      std::this_thread::sleep_for(1ms);
    }
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<PreviewEvent> events_;
};

// Pulls until n blocks came or a second passed without one.
std::vector<AudioBlock> pullBlocks(PreviewVoice& voice, std::size_t n) {
  std::vector<AudioBlock> blocks;
  std::vector<AudioBlock> span(8);
  auto quietSince = std::chrono::steady_clock::now();
  while (blocks.size() < n && std::chrono::steady_clock::now() - quietSince < 1s) {
    const std::size_t count = voice.pull(std::span(span.data(), std::min(span.size(), n - blocks.size())));
    if (count > 0) quietSince = std::chrono::steady_clock::now();
    blocks.insert(blocks.end(), span.begin(), span.begin() + static_cast<std::ptrdiff_t>(count));
    if (count == 0) std::this_thread::sleep_for(1ms);
  }
  return blocks;
}

void awaitStarted(const PreviewVoice& voice) {
  for (auto until = std::chrono::steady_clock::now() + 10s; voice.startPending();) {
    if (std::chrono::steady_clock::now() > until) return;
    std::this_thread::sleep_for(1ms);
  }
}

bool silentAfter(const AudioBlock& block, std::size_t frames) {
  for (std::size_t i = 2 * frames; i < 2 * kBlockFrames; ++i) {
    if (block.samples[i] != 0.0f) return false;
  }
  return true;
}

class PreviewVoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = codec::testing::makeTone(folder_.file("tone.wav"), 44100, 2, 1.0, {"-c:a", "pcm_s16le"});
    decoded_ = codec::testing::ffmpegDecode(file_);
  }

  // The voice's block equals the file's frames from `from` on, the first `fade` frames faded in.
  void expectFrames(const AudioBlock& block, std::int64_t from, std::size_t frames, bool fadedIn) {
    for (std::size_t i = 0; i < frames; ++i) {
      const double gain = fadedIn && i < 220 ? static_cast<double>(i) / 220.0 : 1.0;
      for (std::size_t c = 0; c < 2; ++c) {
        const float expected = static_cast<float>(decoded_[2 * (static_cast<std::size_t>(from) + i) + c] * gain);
        ASSERT_NEAR(block.samples[2 * i + c], expected, 1e-6) << "frame " << i << " channel " << c;
      }
    }
  }

  TempFolder folder_;
  std::filesystem::path file_;
  std::vector<float> decoded_;
};

TEST_F(PreviewVoiceTest, ALoadReportsTheFileAndARangePlaysFadedInThenEnds) {
  Events events;
  PreviewVoice voice(events.listener(), 6);
  const std::uint64_t loadId = voice.load(file_.string());
  const auto loaded = events.await(1);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].kind, 0);
  EXPECT_EQ(loaded[0].id, loadId);
  EXPECT_EQ(loaded[0].path, file_.string());
  EXPECT_EQ(loaded[0].message, "");
  EXPECT_EQ(loaded[0].frames, 44100);
  EXPECT_NEAR(loaded[0].duration, 1.0, 1e-9);
  EXPECT_EQ(loaded[0].channels, 2);

  // 2100 frames: a full first block, then 52 frames and silence, then the end block.
  const std::uint64_t id = voice.start(1000, 3100);
  const std::vector<AudioBlock> blocks = pullBlocks(voice, 4);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_FALSE(voice.startPending());
  for (std::size_t n = 0; n < 3; ++n) {
    EXPECT_EQ(blocks[n].meta.anchorId, id);
    EXPECT_EQ(blocks[n].meta.sequence, n);
    EXPECT_EQ(blocks[n].meta.masterLatency, -1.0);
  }
  expectFrames(blocks[0], 1000, kBlockFrames, true);
  EXPECT_DOUBLE_EQ(blocks[0].meta.time, 1000.0 / 44100);
  EXPECT_DOUBLE_EQ(blocks[0].meta.mixTime, 1000.0 / 44100);
  EXPECT_EQ(blocks[0].meta.endFlag, 0);
  expectFrames(blocks[1], 1000 + kBlockFrames, 52, false);
  EXPECT_TRUE(silentAfter(blocks[1], 52));
  EXPECT_EQ(blocks[1].meta.endFlag, 0);
  EXPECT_TRUE(silentAfter(blocks[2], 0));
  EXPECT_EQ(blocks[2].meta.endFlag, 1);
}

TEST_F(PreviewVoiceTest, StartsAreClampedAndAnEmptyRangeGivesOnlyTheEndBlock) {
  PreviewVoice voice({}, 6);
  voice.load(file_.string());
  voice.start(-500, 100);
  std::vector<AudioBlock> blocks = pullBlocks(voice, 3);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].meta.time, 0.0);
  expectFrames(blocks[0], 0, 100, true);
  EXPECT_TRUE(silentAfter(blocks[0], 100));
  EXPECT_EQ(blocks[1].meta.endFlag, 1);

  voice.start(5000, 5000);
  blocks = pullBlocks(voice, 2);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].meta.endFlag, 1);
  EXPECT_TRUE(silentAfter(blocks[0], 0));
}

TEST_F(PreviewVoiceTest, ALaterRequestFlushesWhatAnEarlierOneQueued) {
  Events events;
  PreviewVoice voice(events.listener(), 6);
  voice.load(file_.string());
  events.await(1);
  // Two starts in a row: once the second one's first block is in the ring, only it is heard.
  const std::uint64_t first = voice.start(0, 44100);
  const std::uint64_t second = voice.start(10000, 44100);
  EXPECT_GT(second, first);
  awaitStarted(voice);
  std::vector<AudioBlock> blocks = pullBlocks(voice, 4);
  ASSERT_EQ(blocks.size(), 4u);
  for (const AudioBlock& block : blocks) EXPECT_EQ(block.meta.anchorId, second);
  expectFrames(blocks[0], 10000, kBlockFrames, true);
  expectFrames(blocks[1], 10000 + kBlockFrames, kBlockFrames, false);

  // A load while it plays stops it at once: nothing more is heard, and the load event comes.
  const std::uint64_t again = voice.load(file_.string());
  const auto reported = events.await(2);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[1].id, again);
  EXPECT_TRUE(pullBlocks(voice, 1).empty());

  // Pause keeps the voice loaded; unload leaves a start with nothing to play.
  voice.start(0, 44100);
  EXPECT_FALSE(pullBlocks(voice, 1).empty());
  voice.pause();
  EXPECT_FALSE(voice.startPending());
  // The voice's thread takes the pause at once; this leaves it time on a loaded machine.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(pullBlocks(voice, 1).empty());
  voice.unload();
  voice.unload();
  voice.start(0, 44100);
  awaitStarted(voice);
  EXPECT_FALSE(voice.startPending()) << "a start without a stream clears its pending id";
  EXPECT_TRUE(pullBlocks(voice, 1).empty());
}

TEST_F(PreviewVoiceTest, AFailedLoadIsReportedAndTheVoiceStaysUsable) {
  Events events;
  PreviewVoice voice(events.listener(), 2);
  const std::string missing = folder_.file("missing.wav").string();
  const std::uint64_t failed = voice.load(missing);
  auto reported = events.await(1);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].kind, 1);
  EXPECT_EQ(reported[0].id, failed);
  EXPECT_EQ(reported[0].path, missing);
  EXPECT_FALSE(reported[0].message.empty());
  EXPECT_EQ(reported[0].frames, 0);
  EXPECT_EQ(reported[0].channels, 0);

  // A mono file plays on both channels.
  const auto mono = codec::testing::makeTone(folder_.file("mono.wav"), 44100, 1, 0.5, {"-c:a", "pcm_s16le"});
  const std::vector<float> monoDecoded = codec::testing::ffmpegDecode(mono);
  voice.load(mono.string());
  reported = events.await(2);
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[1].kind, 0);
  EXPECT_EQ(reported[1].channels, 1);
  voice.start(300, 300 + kBlockFrames);
  const std::vector<AudioBlock> blocks = pullBlocks(voice, 1);
  ASSERT_EQ(blocks.size(), 1u);
  for (std::size_t i = 220; i < kBlockFrames; ++i) {
    ASSERT_NEAR(blocks[0].samples[2 * i], monoDecoded[300 + i], 1e-6) << i;
    ASSERT_EQ(blocks[0].samples[2 * i], blocks[0].samples[2 * i + 1]) << i;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
