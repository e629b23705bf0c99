#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engine/cache/live/audio_cache.h"
#include "engine/cache/premix/stem_channel.h"
#include "engine/cache/tests/audio_cache_test_support.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/stems/stem_segment.h"

namespace tessaro::audio_engine::render {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::windowState;
using Impl = AudioCache::Impl;

constexpr std::int64_t kSegment = kStemSegmentFrames;

// Stem files whose drums (stem 2: planes 4 and 5) hold the source frame number, left, and its
// negative, right; the fast file holds 1000 + the segment index in its drums plane.
void writeStems(const fs::path& cache, std::int32_t index, std::int64_t frames) {
  std::vector<std::vector<float>> planes(8, std::vector<float>(static_cast<std::size_t>(frames), 0.5f));
  for (std::int64_t i = 0; i < frames; ++i) {
    planes[4][static_cast<std::size_t>(i)] = static_cast<float>(index * kSegment + i);
    planes[5][static_cast<std::size_t>(i)] = -static_cast<float>(index * kSegment + i);
  }
  std::vector<std::span<const float>> views(planes.begin(), planes.end());
  stems::writeSegmentFile(cache, "s", stems::FileType::stems, index, views);
}

void writeFastStems(const fs::path& cache, std::int32_t index) {
  std::vector<std::vector<float>> planes(4, std::vector<float>(154350, 0.0f));
  planes[2].assign(154350, 0.25f);
  std::vector<std::span<const float>> views(planes.begin(), planes.end());
  stems::writeSegmentFile(cache, "s", stems::FileType::stemsFast, index, views);
}

PremixInputs& premix(AudioCache& cache) { return cache; }

class AudioCacheStems : public ::testing::Test {
 protected:
  AudioCacheStems() {
    AudioCache::Options options;
    options.stemCacheDirectory = folder.file("stems");
    options.backgroundOpenDelay = -1;
    cache = std::make_unique<AudioCache>(options);
    // Three segments' worth of source; its audio file is never read here.
    cache->addSource("s", folder.file("s.flac"), 44100, (3 * kSegment - 100) / 44100.0);
  }

  codec::testing::TempFolder folder;
  std::unique_ptr<AudioCache> cache;
};

TEST_F(AudioCacheStems, PresentSegmentsLandInPlaceAndMissingOnesStaySilent) {
  writeStems(folder.file("stems"), 0, kSegment);
  std::vector<float> left(40, 9.0f), right(40, 9.0f);
  // Inside segment 0: served.
  ASSERT_TRUE(premix(*cache).read("s", 2, 1000, 20, left.data(), right.data(), 40));
  EXPECT_EQ(left[0], 1000.0f);
  EXPECT_EQ(right[19], -1019.0f);
  EXPECT_EQ(left[20], 9.0f);
  EXPECT_TRUE(cache->messages().empty());

  // Across segments 0 and 1, with 1 missing: false, zeros where no segment was found.
  ASSERT_FALSE(premix(*cache).read("s", 2, kSegment - 10, 20, left.data(), right.data(), 40));
  EXPECT_EQ(left[9], static_cast<float>(kSegment - 1));
  EXPECT_EQ(left[10], 0.0f);
  EXPECT_EQ(right[19], 0.0f);
  EXPECT_EQ(left[20], 9.0f);
  EXPECT_TRUE(cache->stemMissIsSilence());
  EXPECT_EQ(cache->messages(), std::vector<std::string>{
                                   "stem segments of s channel 2 were missing when wanted (their premixes wait for them)"});
  EXPECT_EQ(windowState(*cache, "s", 2, kSegment), Impl::missing);

  // A capacity below the count: only what fits is read, piece by piece.
  std::vector<float> small(5, 9.0f), smallRight(5, 9.0f);
  EXPECT_FALSE(premix(*cache).read("s", 2, kSegment - 3, 20, small.data(), smallRight.data(), 5));
  EXPECT_EQ(small, (std::vector<float>{kSegment - 3.0f, kSegment - 2.0f, kSegment - 1.0f, 0.0f, 0.0f}));

  // A key the cache does not know: false, silence over min(count, capacity).
  std::vector<float> unknown(10, 9.0f), unknownRight(10, 9.0f);
  EXPECT_FALSE(premix(*cache).read("other", 2, 0, 20, unknown.data(), unknownRight.data(), 10));
  EXPECT_EQ(unknown, std::vector<float>(10, 0.0f));
}

TEST_F(AudioCacheStems, ReadinessLooksAtTheSegmentsOfTheRangeWithinTheSource) {
  writeStems(folder.file("stems"), 0, kSegment);
  EXPECT_TRUE(cache->stemsReady("s", 2, 0, kSegment));       // frames 0 to 308699: segment 0 only
  EXPECT_FALSE(cache->stemsReady("s", 2, 0, kSegment + 1));  // frame 308700 is segment 1's
  EXPECT_TRUE(cache->stemsReady("s", 1, 0, 10));             // vocals: the same file
  writeStems(folder.file("stems"), 1, kSegment);
  writeStems(folder.file("stems"), 2, kSegment - 100);
  // Past the source's end only the segments up to its last frame count.
  EXPECT_TRUE(cache->stemsReady("s", 2, 0, 100 * kSegment));
  EXPECT_TRUE(cache->stemsReady("s", 7, 0, 10));  // no stem channel
  EXPECT_TRUE(cache->stemsReady("unknown", 2, 0, 10));
  EXPECT_TRUE(cache->stemsReady("s", 9, 10, 10));  // an empty range
  EXPECT_FALSE(cache->stemsReady("s", 9, 0, 10));  // no MDX file
  cache->setStemReadsEnabled(false);
  EXPECT_TRUE(cache->stemsReady("s", 9, 0, 10));
}

TEST_F(AudioCacheStems, SilentSegmentsAreNotWaitedForUntilReportedReady) {
  std::vector<float> left(10), right(10);
  EXPECT_FALSE(premix(*cache).read("s", 2, kSegment, 10, left.data(), right.data(), 10));
  ASSERT_EQ(windowState(*cache, "s", 2, kSegment), Impl::missing);
  EXPECT_FALSE(cache->stemsReady("s", 2, kSegment, kSegment + 10));  // missing less than 2 s ago
  cache->stemSegmentsSilent("s", {1});
  EXPECT_TRUE(cache->stemsReady("s", 2, kSegment, kSegment + 10));

  writeStems(folder.file("stems"), 1, kSegment);
  cache->stemSegmentsReady("s", {1});
  // Waited for again, and its missing window queued and read again.
  EXPECT_TRUE(eventually([&] { return windowState(*cache, "s", 2, kSegment) == Impl::decoded; }));
  EXPECT_TRUE(cache->stemsReady("s", 2, kSegment, kSegment + 10));
  ASSERT_TRUE(premix(*cache).read("s", 2, kSegment, 10, left.data(), right.data(), 10));
  EXPECT_EQ(left[0], static_cast<float>(kSegment));

  cache->stemSegmentsSilent("s", {2});
  cache->clearSilentStemSegments();
  EXPECT_FALSE(cache->stemsReady("s", 2, 2 * kSegment, 2 * kSegment + 10));
}

TEST_F(AudioCacheStems, ASegmentReportedReadyDuringItsReadIsReadAgain) {
  Impl& impl = cache->implForTesting();
  Impl::Lock lock(impl.mutex);
  Impl::Source& source = impl.sources.at("s");
  impl.planWindows(source, 2, 0, 10);
  source.channels.at(2).at(0).state = Impl::decoding;
  lock.unlock();
  cache->stemSegmentsReady("s", {0});
  lock.lock();
  EXPECT_TRUE(impl.sources.at("s").channels.at(2).at(0).redo);
  impl.decodeWindow(lock, "s", 2, 0, false);  // finds no file
  EXPECT_EQ(impl.sources.at("s").channels.at(2).at(0).state, Impl::queued);
  EXPECT_TRUE(impl.notes.empty());
}

TEST_F(AudioCacheStems, SwitchingTheFastFallbackRereadsTheSegments) {
  writeStems(folder.file("stems"), 0, kSegment);
  writeFastStems(folder.file("stems"), 1);
  std::vector<float> left(10), right(10);
  ASSERT_TRUE(premix(*cache).read("s", 2, 0, 10, left.data(), right.data(), 10));
  EXPECT_FALSE(premix(*cache).read("s", 2, kSegment, 10, left.data(), right.data(), 10));
  EXPECT_FALSE(cache->stemsReady("s", 2, kSegment, kSegment + 10));
  ASSERT_EQ(windowState(*cache, "s", 2, 0), Impl::decoded);

  cache->setFastStemFallback("s", true);
  EXPECT_EQ(windowState(*cache, "s", 2, 0), Impl::idle);        // its block dropped
  EXPECT_EQ(windowState(*cache, "s", 2, kSegment), Impl::idle);  // tried again at once
  EXPECT_TRUE(cache->stemsReady("s", 2, kSegment, kSegment + 10));
  ASSERT_TRUE(premix(*cache).read("s", 2, kSegment + 1000, 10, left.data(), right.data(), 10));
  EXPECT_NEAR(left[0], 0.25f, 1e-3);  // the fast plane at full rate and strength
  EXPECT_EQ(left, right);
  // Vocals of the MDX model have no fast form.
  EXPECT_FALSE(cache->stemsReady("s", 9, kSegment, kSegment + 10));
}

TEST_F(AudioCacheStems, ChannelsThatAreNoStemsNeverGetPlanes) {
  writeStems(folder.file("stems"), 0, kSegment);
  std::vector<float> left(10, 9.0f), right(10, 9.0f);
  EXPECT_FALSE(premix(*cache).read("s", 7, 0, 10, left.data(), right.data(), 10));
  EXPECT_EQ(left, std::vector<float>(10, 0.0f));
  EXPECT_TRUE(cache->stemsReady("s", 7, 0, 10));

  AudioCache::Options none;
  none.backgroundOpenDelay = -1;
  AudioCache withoutStems(none);
  withoutStems.addSource("s", folder.file("s.flac"), 44100, 10.0);
  EXPECT_TRUE(withoutStems.stemsReady("s", 2, 0, 10));
  EXPECT_FALSE(premix(withoutStems).read("s", 2, 0, 10, left.data(), right.data(), 10));
}

}  // namespace
}  // namespace tessaro::audio_engine::render
