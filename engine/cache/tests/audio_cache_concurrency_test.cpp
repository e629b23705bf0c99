/*
 * Sets three premix readers, a live feed and an engine loop on one AudioCache at the same time,
 * and tells from two atomic counters whether served reads held the right samples. Reference planes
 * are decoded and the stem file is written before the threads start; after that the threads only
 * read them, so the cache and the counters are what they contend for. The checks on the counters
 * come after the join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/cache/live/audio_cache.h"
#include "engine/cache/premix/stem_channel.h"
#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/stems/stem_segment.h"

namespace tessaro::audio_engine::render {
namespace {

namespace fs = std::filesystem;
namespace fixtures = codec::testing;

// Live feeds, premixes and the engine on one cache at once, with its decoder threads and a memory
// limit that keeps evicting; every read that says it was served holds the source's own samples.
// Meant for ThreadSanitizer as much as for itself.
TEST(AudioCacheConcurrency, ReadersPremixesAndDecodersShareOneCache) {
  fixtures::TempFolder folder;
  const fs::path a = fixtures::makeTone(folder.file("a.flac"), 44100, 2, 6.0, {"-c:a", "flac"});
  const fs::path b = fixtures::makeTone(folder.file("b.mp3"), 44100, 1, 4.0, {"-c:a", "libmp3lame"});
  // Decodes a file whole without the cache, at the rate the cache is given, so that its reads can
  // be compared for exact equality.
  const auto decoded = [](const fs::path& file) {
    codec::AudioDecoder whole(file.string(), 44100, codec::AudioDecoder::Options{});
    return std::move(whole.planes());
  };
  const auto planesA = decoded(a), planesB = decoded(b);
  const fs::path stemCache = folder.file("stems");
  {
    std::vector<std::vector<float>> stems(8, std::vector<float>(static_cast<std::size_t>(kStemSegmentFrames), 0.0f));
    // Each sample of this plane is its own frame number, so a stem read shows where it came from;
    // floats hold integers of this size exactly.
    for (std::int64_t i = 0; i < kStemSegmentFrames; ++i) stems[4][static_cast<std::size_t>(i)] = static_cast<float>(i);
    std::vector<std::span<const float>> views(stems.begin(), stems.end());
    stems::writeSegmentFile(stemCache, "a", stems::FileType::stems, 0, views);
  }

  AudioCache::Options options;
  options.stemCacheDirectory = stemCache;
  options.memoryLimit = 3 * 100000 * 8;  // about three windows
  options.backgroundOpenDelay = 0.01;
  AudioCache cache(options);
  // The time of the last frame, not the duration: 264600 frames give 264599 / 44100.
  const double lastA = (planesA[0].size() - 1) / 44100.0, lastB = (planesB[0].size() - 1) / 44100.0;
  cache.addSource("a", a, 44100, lastA);
  cache.prefetchSource("b", b, 44100, lastB, 1.0);

  std::atomic<int> wrong{0};
  std::atomic<int> served{0};
  auto premixer = [&](unsigned seed) {
    std::mt19937 random(seed);
    std::vector<float> left(4096), right(4096);
    for (int i = 0; i < 150; ++i) {
      const bool useA = random() % 2 == 0;
      const auto& planes = useA ? planesA : planesB;
      const std::int64_t frames = static_cast<std::int64_t>(planes[0].size());
      // Runs from -1000 to frames + 999, so reads cross both ends of the source. The cast comes
      // before the subtraction, which would otherwise wrap in unsigned arithmetic.
      const std::int64_t start = static_cast<std::int64_t>(random() % (frames + 2000)) - 1000;
      const std::int64_t count = 1 + random() % 4096;
      // Clears the previous round's samples, which could otherwise pass for this read's.
      std::fill(left.begin(), left.end(), 0.0f);
      if (!cache.read(useA ? "a" : "b", 0, start, count, left.data(), right.data(), 4096)) continue;
      ++served;
      // Frames before the source must be zero, those past its end are not compared: with start -3,
      // j 0 to 2 expect 0 and j 3 expects the first sample.
      for (std::int64_t j = 0; j < count && start + j < frames; ++j) {
        const float expected = start + j < 0 ? 0.0f : planes[0][static_cast<std::size_t>(start + j)];
        if (left[static_cast<std::size_t>(j)] != expected) {
          ADD_FAILURE() << (useA ? "a" : "b") << " from " << start << " count " << count << " frame " << start + j;
          ++wrong;
          break;
        }
      }
      if (random() % 4 == 0) {
        // Inside the source (its end comes before the end of segment 0).
        const std::int64_t stemStart = static_cast<std::int64_t>(random() % (planesA[0].size() - 512));
        if (cache.read("a", 2, stemStart, 512, left.data(), right.data(), 4096) &&
            left[0] != static_cast<float>(stemStart)) {
          ADD_FAILURE() << "stem from " << stemStart;
          ++wrong;
        }
      }
    }
  };
  // Ranges of 60000 frames move on by 20000, so successive requests overlap while the premixers
  // read the same source.
  auto liveFeed = [&] {
    const std::int32_t reader = cache.openReader({"a"});
    for (std::int64_t position = 0; position < 44100 * 6; position += 20000) {
      cache.request("a", 0, {position, position + 60000, position / 44100.0});
      cache.request("a", 2, {position, position + 60000, position / 44100.0});
      for (const auto& window : cache.collectDecoded(reader)) {
        if (window.left->size() != static_cast<std::size_t>(window.frames)) ++wrong;
      }
      cache.isRangeHeld(reader, "a", position, position + 1000);
      cache.advanceReader(reader, "a", 0, position);
      std::this_thread::yield();
    }
    cache.addReaderKeys(reader, {"b"});
    cache.releaseReader(reader);
  };
  // Results are ignored here; the calls matter for changing stem state and reading while the other
  // threads run.
  auto engine = [&] {
    for (int i = 0; i < 40; ++i) {
      cache.stemsReady("a", 2, 0, 2 * kStemSegmentFrames);
      cache.setFastStemFallback("a", i % 2 == 0);
      cache.stemSegmentsSilent("a", {1});
      cache.stemSegmentsReady("a", {1});
      cache.holdBackground(1000000);
      cache.prefetchSource("b", b, 44100, lastB, i);
      cache.messages();
      cache.isOpen("b");
      std::vector<float> left(256), right(256);
      cache.read("b", i * 1000, 256, left.data(), right.data());
      std::this_thread::yield();
    }
  };

  std::vector<std::thread> threads;
  threads.emplace_back(premixer, 1u);
  threads.emplace_back(premixer, 2u);
  threads.emplace_back(premixer, 3u);
  threads.emplace_back(liveFeed);
  threads.emplace_back(engine);
  // The lambdas hold this function's locals by reference, so every thread must end before they go.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  // Refused reads are skipped, so without this a cache that served nothing would pass.
  EXPECT_GT(served, 0);
  for (const std::string& note : cache.messages()) EXPECT_TRUE(note.starts_with("stem segments of a channel 2")) << note;
}

}  // namespace
}  // namespace tessaro::audio_engine::render
