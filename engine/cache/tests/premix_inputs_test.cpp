/*
 * Holds two implementations of PremixInputs to one table of reads. Source generates the audio file
 * and one stem segment, decodes the file whole and keeps the result as the reference. A Provider
 * turns that Source into a reader, and each Row gives the arguments of one read and a function
 * naming the frame expected at every output index. The first test prefills the output with a
 * marker value, reads, and checks the whole left buffer, so writes in the wrong place show up as
 * well as wrong samples.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/cache/live/audio_cache.h"
#include "engine/cache/premix/premix_inputs.h"
#include "engine/cache/exports/source_inputs.h"
#include "engine/cache/premix/stem_channel.h"
#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/stems/stem_segment.h"

namespace tessaro::audio_engine::render {
namespace {

namespace fs = std::filesystem;
namespace fixtures = codec::testing;

// Decoded samples lie within -1 to 1, so 9 can't be mistaken for audio. The drum ramp does hold 9
// at frame 9, but no row reads that frame.
constexpr float kUntouched = 9.0f;
constexpr std::int64_t kSegment = kStemSegmentFrames;

// One source "s": a generated FLAC file of more than two stem segments with a known end, and its
// drums (channel 2) in stem segment 0 only, holding the frame number.
struct Source {
  explicit Source(const fixtures::TempFolder& folder) {
    file = fixtures::makeTone(folder.file("s.flac"), 44100, 2, 15.0, {"-c:a", "flac"});
    codec::AudioDecoder whole(file.string(), 44100, codec::AudioDecoder::Options{});
    planes = std::move(whole.planes());
    frames = static_cast<std::int64_t>(planes[0].size());
    stemCache = folder.file("stems");
    std::vector<std::vector<float>> stems(8, std::vector<float>(static_cast<std::size_t>(kSegment), 0.0f));
    // Plane 4 is where a read of channel 2 finds its left side; the other seven planes stay zero.
    // Storing the frame number makes a sample tell where it came from, and a segment is far below
    // 2^24 frames, so a float holds each number exactly.
    for (std::int64_t i = 0; i < kSegment; ++i) stems[4][static_cast<std::size_t>(i)] = static_cast<float>(i);
    std::vector<std::span<const float>> views(stems.begin(), stems.end());
    // Segment 0 alone is written, which leaves the drums of segment 1 missing for the last row of
    // the table.
    stems::writeSegmentFile(stemCache, "s", stems::FileType::stems, 0, views);
  }
  // Start time of the last frame, one frame short of the duration: 661500 frames would give 661499
  // / 44100.
  double lastFrameTime() const { return (frames - 1) / 44100.0; }

  fs::path file;
  fs::path stemCache;
  std::vector<std::vector<float>> planes;
  std::int64_t frames = 0;
};

struct Provider {
  const char* name;
  std::function<std::unique_ptr<PremixInputs>(const Source&)> make;
  bool stemMissZeroes;  // a missed stem read leaves zeros where no segment was found
};

std::unique_ptr<PremixInputs> audioCache(const Source& source) {
  AudioCache::Options options;
  options.stemCacheDirectory = source.stemCache;
  options.backgroundOpenDelay = -1;
  auto cache = std::make_unique<AudioCache>(options);
  cache->addSource("s", source.file, 44100, source.lastFrameTime());
  return cache;
}

// Its one lane reads the drums of the first two segments in one premix item, which is loaded.
std::unique_ptr<PremixInputs> sourceInputs(const Source& source) {
  model::Project project;
  model::Audio& audio = project.audio["s"];
  audio.key = "s";
  audio.filePath = source.file.string();
  audio.sampleRate = 44100;
  audio.duration = static_cast<double>(source.frames) / 44100;
  schedule::ExportSchedule schedule;
  schedule.clipSources.emplace_back().audioKey = "s";
  schedule::ConversationPlan& lane = schedule.conversations.emplace_back();
  lane.audioKey = "s";
  schedule::StretchRequest& item = lane.requests.emplace_back();
  item.read.first = 0;
  // Two segments, so that the row reading from kSegment - 50 to kSegment + 50 stays inside this
  // item though its second half has no stem file.
  item.read.count = static_cast<std::int32_t>(2 * kSegment);
  item.read.stems = {2};
  auto inputs = std::make_unique<SourceInputs>(project, schedule, source.stemCache, 4,
                                               std::vector<std::vector<SourceInputs::ScratchRead>>{});
  inputs->setStreamDecoding(false);
  inputs->load({"s"}, {{0, 0, 1}}, {});
  return inputs;
}

const Provider kProviders[] = {
    {"audio cache", audioCache, true},
    {"source inputs", sourceInputs, false},
};

struct Row {
  const char* what;
  std::int32_t channel;
  std::int64_t start;
  std::int64_t count;
  std::uint64_t capacity;
  bool served;
  // What index i of the planes holds afterwards: the source's frame, 0, or kUntouched (-1 here).
  std::function<std::int64_t(std::int64_t index, const Source&)> frameAt;
  bool stemMiss = false;
  bool fromEnd = false;  // start counts from the source's end
};

// Both markers are negative, and the table's functions give real frames from 0 up, so a marker
// can't be taken for a frame.
constexpr std::int64_t kZero = -2;
constexpr std::int64_t kSame = -1;

// A start below 0 zeroes the output up to capacity, not just up to count: start -100, count 150,
// capacity 200 gives 100 zeros, frames 0 to 49, then 50 more zeros. From start 0 on, indices past
// count or past the source's end keep their old value.
const Row kRows[] = {
    {"wholly before frame 0", 0, -100, 50, 150, true, [](std::int64_t i, const Source&) { return i < 150 ? kZero : kSame; }},
    {"a stem range wholly before frame 0", 2, -100, 50, 150, true,
     [](std::int64_t i, const Source&) { return i < 150 ? kZero : kSame; }},
    {"starting before frame 0", 0, -100, 150, 200, true,
     [](std::int64_t i, const Source&) { return i < 100 ? kZero : i < 150 ? i - 100 : i < 200 ? kZero : kSame; }},
    {"capacity below the count", 0, 1000, 100, 10, true,
     [](std::int64_t i, const Source&) { return i < 10 ? 1000 + i : kSame; }},
    {"running past the known end", 0, -500, 1000, 1000, true,
     [](std::int64_t i, const Source& s) { return i < 500 ? s.frames - 500 + i : kSame; }, false, true},
    {"a stem segment that is there", 2, 1000, 100, 150, true,
     [](std::int64_t i, const Source&) { return i < 100 ? 1000 + i : kSame; }},
    {"a stem read into a missing segment", 2, kSegment - 50, 100, 150, false,
     [](std::int64_t i, const Source&) { return i < 50 ? kSegment - 50 + i : i < 100 ? kZero : kSame; }, true},
};

class PremixInputsContract : public ::testing::TestWithParam<Provider> {};

TEST_P(PremixInputsContract, KeepsEveryRuleOfTheRead) {
  fixtures::TempFolder folder;
  const Source source(folder);
  for (const Row& row : kRows) {
    // A new reader for each row keeps what one read caches from helping the next.
    const std::unique_ptr<PremixInputs> inputs = GetParam().make(source);
    const std::int64_t start = row.fromEnd ? source.frames + row.start : row.start;
    // 1000 is the largest count and capacity in the table, and all 1000 indices are checked, so a
    // write past a smaller capacity is caught.
    std::vector<float> left(1000, kUntouched), right(1000, kUntouched);
    const bool served = inputs->read("s", row.channel, start, row.count, left.data(), right.data(), row.capacity);
    const bool expected = row.stemMiss ? false : row.served;
    EXPECT_EQ(served, expected) << GetParam().name << ": " << row.what;
    for (std::int64_t i = 0; i < 1000; ++i) {
      std::int64_t frame = row.frameAt(i, source);
      // A provider that doesn't zero missed stems must leave those indices alone, so the expected
      // zeros become untouched; the 50 frames found in segment 0 are still expected.
      if (row.stemMiss && !GetParam().stemMissZeroes && frame == kZero) frame = kSame;
      const float actual = left[static_cast<std::size_t>(i)];
      if (frame == kSame) {
        ASSERT_EQ(actual, kUntouched) << GetParam().name << ": " << row.what << " index " << i;
      } else if (frame == kZero) {
        ASSERT_EQ(actual, 0.0f) << GetParam().name << ": " << row.what << " index " << i;
        ASSERT_EQ(right[static_cast<std::size_t>(i)], 0.0f) << GetParam().name << ": " << row.what << " index " << i;
      } else if (row.channel == 0) {
        ASSERT_EQ(actual, source.planes[0][static_cast<std::size_t>(frame)]) << row.what << " index " << i;
        ASSERT_EQ(right[static_cast<std::size_t>(i)], source.planes[1][static_cast<std::size_t>(frame)]);
      } else {
        ASSERT_EQ(actual, static_cast<float>(frame)) << GetParam().name << ": " << row.what << " index " << i;
      }
    }
  }
}

TEST_P(PremixInputsContract, AnUnknownSourceMissesWithoutWriting) {
  fixtures::TempFolder folder;
  const Source source(folder);
  const std::unique_ptr<PremixInputs> inputs = GetParam().make(source);
  std::vector<float> left(10, kUntouched), right(10, kUntouched);
  EXPECT_FALSE(inputs->read("unknown", 0, 0, 10, left.data(), right.data(), 10));
  EXPECT_EQ(left, std::vector<float>(10, kUntouched));
  // The flag a reader reports has to agree with what the table expects of it on a missed stem.
  EXPECT_EQ(inputs->stemMissIsSilence(), GetParam().stemMissZeroes);
}

INSTANTIATE_TEST_SUITE_P(BothProviders, PremixInputsContract, ::testing::ValuesIn(kProviders),
                         [](const ::testing::TestParamInfo<Provider>& info) {
                           // GoogleTest allows no spaces in a parameter name, so "audio cache"
                           // becomes audiocache.
                           std::string name = info.param.name;
                           std::erase(name, ' ');
                           return name;
                         });

}  // namespace
}  // namespace tessaro::audio_engine::render
