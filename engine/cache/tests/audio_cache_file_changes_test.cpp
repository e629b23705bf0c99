// The live cache meets files that are not as they were: a change that leaves the audio (a mode, an
// attribute, a name, a tag written in place) changes nothing; a file renamed into place under a
// source's path is read once the source is added again; and a project of many sources holds only a
// bounded number of files open, reading each of them whole.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cache/live/audio_cache.h"
#include "engine/cache/tests/audio_cache_test_support.h"
#include "engine/codec/frames/decoder_chunk_name.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "common/media-input/descriptor_budget.h"
#include "testing/limits/lowered_descriptor_limit.h"

namespace tessaro::audio_engine::render {
namespace {

namespace fs = std::filesystem;
namespace fixtures = codec::testing;
using testing::eventually;
using Impl = AudioCache::Impl;

constexpr double kSeconds = 5.0;
constexpr std::int64_t kFrames = 220500;
constexpr std::int64_t kTagBytes = 64;

// A 16-bit stereo WAV of a tone with a tag chunk after its samples, where a tag editor writes in
// place; the offset of the tag chunk's bytes.
std::int64_t makeTaggedWav(const fs::path& file, int frequency) {
  fixtures::ffmpeg({"-f", "lavfi", "-i",
                    "sine=frequency=" + std::to_string(frequency) + ":sample_rate=44100:duration=" +
                        std::to_string(kSeconds),
                    "-ac", "2", "-c:a", "pcm_s16le", "-fflags", "+bitexact", file.string()});
  std::vector<std::uint8_t> bytes = fixtures::readBytes(file);
  const auto tagAt = static_cast<std::int64_t>(bytes.size()) + 8;
  const std::uint8_t header[8] = {'t', 'a', 'g', 's', kTagBytes, 0, 0, 0};
  bytes.insert(bytes.end(), header, header + 8);
  bytes.insert(bytes.end(), kTagBytes, 'a');
  const auto riff = static_cast<std::uint32_t>(bytes.size() - 8);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
  fixtures::writeBytes(file, bytes);
  return tagAt;
}

// The source read whole through the engine's read, its windows dropped first so that they are
// decoded again from the file as it is now.
std::vector<std::vector<float>> decodeAgain(AudioCache& cache, const std::string& key) {
  Impl& impl = cache.implForTesting();
  {
    std::lock_guard lock(impl.mutex);
    if (auto found = impl.sources.find(key); found != impl.sources.end()) {
      for (auto& [windowKey, window] : found->second.channels[0]) {
        if (window.state == Impl::decoded) impl.dropWindow(key, 0, window);
      }
    }
  }
  std::vector<std::vector<float>> planes(2, std::vector<float>(kFrames));
  EXPECT_TRUE(cache.read(key, 0, kFrames, planes[0].data(), planes[1].data()));
  return planes;
}

std::uint64_t generationOf(AudioCache& cache, const std::string& key) {
  Impl& impl = cache.implForTesting();
  std::lock_guard lock(impl.mutex);
  return impl.sources.at(key).generation;
}

class AudioCacheFileChanges : public ::testing::Test {
 protected:
  AudioCache::Options options() {
    AudioCache::Options result;
    result.backgroundOpenDelay = -1;
    return result;
  }
  fixtures::TempFolder folder;
};

TEST_F(AudioCacheFileChanges, AChangeThatLeavesTheAudioChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& file, std::int64_t tagAt)> change;
  };
  const Case cases[] = {
      {"mode", [](const fs::path& file, std::int64_t) { ASSERT_EQ(::chmod(file.c_str(), 0600), 0); }},
      {"attribute", [](const fs::path& file, std::int64_t) {
         ASSERT_TRUE(::setxattr(file.c_str(), "user.sync", "1", 1, 0) == 0 || errno == ENOTSUP) << errno;
       }},
      {"hard link", [](const fs::path& file, std::int64_t) { fs::create_hard_link(file, file.string() + ".link"); }},
      {"rename and back", [](const fs::path& file, std::int64_t) {
         fs::rename(file, file.string() + ".moved");
         fs::rename(file.string() + ".moved", file);
       }},
      {"tag written in place", [](const fs::path& file, std::int64_t tagAt) {
         std::fstream(file, std::ios::binary | std::ios::in | std::ios::out).seekp(tagAt) << "a new title";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = folder.file(std::string("tone-") + std::to_string(&c - cases) + ".wav");
    const std::int64_t tagAt = makeTaggedWav(file, 440);
    AudioCache cache(options());
    cache.addSource("tone", file, 44100, kSeconds - 1.0 / 44100);
    const auto before = decodeAgain(cache, "tone");
    const std::uint64_t generation = generationOf(cache, "tone");
    c.change(file, tagAt);
    cache.prefetchSource("tone", file, 44100, kSeconds - 1.0 / 44100, 0);
    EXPECT_EQ(generationOf(cache, "tone"), generation) << "the source stays as it was";
    EXPECT_EQ(decodeAgain(cache, "tone"), before) << "decoded again, as before";
    EXPECT_TRUE(cache.messages().empty()) << cache.messages().front();
  }
}

TEST_F(AudioCacheFileChanges, ASourceAddedAgainWhosePathNamesAnotherFileReadsThatFileForItsReaders) {
  const fs::path file = folder.file("tone.wav");
  makeTaggedWav(file, 440);
  const fs::path other = folder.file("other.wav");
  makeTaggedWav(other, 660);
  const std::vector<float> first = fixtures::ffmpegDecode(file);
  const std::vector<float> second = fixtures::ffmpegDecode(other);
  const auto collectAll = [](AudioCache& cache, std::int32_t reader) {
    cache.request("tone", 0, {0, kFrames, 0.0});
    std::vector<float> left(kFrames, 7.0f);
    std::int64_t collected = 0;
    EXPECT_TRUE(eventually([&] {
      for (const AudioCache::DecodedWindow& window : cache.collectDecoded(reader)) {
        std::copy(window.left->begin(), window.left->end(), left.begin() + window.start);
        collected += window.frames;
      }
      return collected >= kFrames;
    }));
    return left;
  };
  const auto leftOf = [](const std::vector<float>& interleaved) {
    std::vector<float> left(interleaved.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = interleaved[2 * i];
    return left;
  };
  AudioCache cache(options());
  cache.addSource("tone", file, 44100, kSeconds - 1.0 / 44100);
  const std::int32_t reader = cache.openReader({"tone"});
  EXPECT_EQ(collectAll(cache, reader), leftOf(first));
  const std::uint64_t generation = generationOf(cache, "tone");

  // Saved by an editor: a new file renamed into place under the path.
  fs::rename(other, file);
  cache.prefetchSource("tone", file, 44100, kSeconds - 1.0 / 44100, 0);
  EXPECT_GT(generationOf(cache, "tone"), generation);
  EXPECT_EQ(collectAll(cache, reader), leftOf(second)) << "every window anew, of the file the path names now";
  EXPECT_TRUE(cache.messages().empty()) << cache.messages().front();
}

// The chunk map stored for the old file does not serve the one renamed into place: it opens with
// its own, to its own length, with no note.
TEST_F(AudioCacheFileChanges, AFileRenamedIntoPlaceOpensWithAChunkMapOfItsOwn) {
  const fs::path file = fixtures::makeTone(folder.file("tone.flac"), 44100, 2, kSeconds, {"-c:a", "flac"});
  const fs::path other = fixtures::makeTone(folder.file("other.flac"), 44100, 2, 3.0, {"-c:a", "flac"});
  AudioCache::Options indexed = options();
  indexed.sourceIndex = std::make_shared<SourceIndex>(folder.file("maps"), 1ull << 30);
  indexed.sourceIndex->setName("tone", codec::decoderChunkName("tone"));
  AudioCache cache(indexed);
  cache.addSource("tone", file, 44100, kSeconds - 1.0 / 44100);
  ASSERT_EQ(cache.decodedFrames("tone"), std::optional<std::int64_t>(kFrames));
  ASSERT_TRUE(indexed.sourceIndex->chunkMap("tone", 44100)) << "the old file's chunk map is stored";
  fs::rename(other, file);
  cache.addSource("tone", file, 44100, kSeconds - 1.0 / 44100);
  EXPECT_EQ(cache.decodedFrames("tone"), std::optional<std::int64_t>(3 * 44100));
  std::vector<float> left(3 * 44100), right(3 * 44100);
  EXPECT_TRUE(cache.read("tone", 0, 3 * 44100, left.data(), right.data()));
  EXPECT_TRUE(cache.messages().empty()) << cache.messages().front();
}

// More sources than the process may open files, all probed and then read: each reads whole.
TEST_F(AudioCacheFileChanges, ManySourcesHoldABoundedNumberOfFilesAndReadEachWhole) {
  constexpr int kSources = 64;
  constexpr rlim_t kSoftLimit = 48;
  const fs::path tone = fixtures::makeTone(folder.file("tone.wav"), 44100, 2, 1.0, {"-c:a", "pcm_s16le"});
  std::vector<fs::path> files;
  for (int n = 0; n < kSources; ++n) {
    files.push_back(folder.file("t" + std::to_string(n) + ".wav"));
    fs::copy_file(tone, files.back());
  }
  const std::vector<float> reference = fixtures::ffmpegDecode(tone);
  const tso::testing::LoweredDescriptorLimit limit(kSoftLimit);
  AudioCache cache(options());
  for (int n = 0; n < kSources; ++n) {
    cache.prefetchSource("t" + std::to_string(n), files[static_cast<std::size_t>(n)], 44100, 1.0 - 1.0 / 44100, n);
  }
  for (int n = 0; n < kSources; ++n) {
    const std::string key = "t" + std::to_string(n);
    std::vector<float> left(44100), right(44100);
    ASSERT_TRUE(cache.read(key, 0, 44100, left.data(), right.data())) << key;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < left.size(); ++i) differing += left[i] != reference[2 * i] ? 1 : 0;
    EXPECT_EQ(differing, 0u) << key;
    EXPECT_LE(media::DescriptorBudget::process().openCount(), media::DescriptorBudget::allowedUnder(kSoftLimit)) << key;
  }
  EXPECT_TRUE(cache.messages().empty()) << cache.messages().front();
}

}  // namespace
}  // namespace tessaro::audio_engine::render
