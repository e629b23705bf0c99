// The stream cache's edge cases as one table, and its reads and coverage checks, which find their
// first block by bisection, against the plain walk over every block of a channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/synth/stream_cache.h"

namespace tessaro::audio_engine::synth {
namespace {

// Room for a generation of ten frames on the channel and on each backup.
constexpr std::int64_t kFrames = 10 * (kBackupLevels + 1);

// Sample i holds base + i, so a value tells which block it came from and which frame: ramp(200,
// 20) holds 212 at index 12. A negative frame count gives an empty vector, where the bare cast
// would ask for a huge one.
std::vector<float> ramp(float base, std::int64_t frames) {
  std::vector<float> values(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)));
  std::iota(values.begin(), values.end(), base);
  return values;
}

// The right plane rises from -base, so it is not the left one negated. Both vectors die when this
// returns, which is why the samples go in through putCopy. The const_casts give the span the
// non-const pointers it takes.
void put(StreamCache& cache, std::int32_t channel, std::int64_t start, std::int64_t length, float base,
         std::int32_t stampOffset = 0, const std::string& key = "a") {
  const auto left = ramp(base, length), right = ramp(-base, length);
  cache.putCopy({const_cast<float*>(left.data()), const_cast<float*>(right.data()), left.size()}, key, channel, start,
                length, stampOffset);
}

struct Read {
  bool served;
  std::vector<float> left;
};

// Both planes start at -7, which no left ramp in these tests reaches, so frames the cache did not
// write stand out from served ones. A frames value of 0 or more sizes the target apart from
// length; -1 makes them equal. The right plane is passed in but not returned.
Read read(const StreamCache& cache, std::int32_t channel, std::int64_t offset, std::int64_t length,
          std::int64_t frames = -1, const std::string& key = "a") {
  Read out{false, std::vector<float>(static_cast<std::size_t>(frames < 0 ? length : frames), -7.0f)};
  std::vector<float> right(out.left.size(), -7.0f);
  StereoSpan target{out.left.data(), right.data(), out.left.size()};
  out.served = cache.read(target, key, channel, offset, length);
  return out;
}

// Lays each part at its index over a background of rest. With {0, ramp(105, 5)} and size 10 the
// result is 105 to 109, then -7 five times. std::copy checks no bounds, so a part has to end
// within size.
std::vector<float> filled(std::initializer_list<std::pair<std::size_t, std::vector<float>>> parts, std::size_t size,
                          float rest = -7.0f) {
  std::vector<float> out(size, rest);
  for (const auto& [at, values] : parts) std::copy(values.begin(), values.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

TEST(StreamCacheEdgeCases, TheCasesAsOneTable) {
  struct Case {
    const char* what;
    // The lambdas capture nothing, so whatever check relies on has to be left in the cache by
    // setup.
    std::function<void(StreamCache&)> setup;
    std::function<void(StreamCache&)> check;
  };
  const Case cases[] = {
      {"an empty cache misses under the channel's counter and leaves the target alone", [](StreamCache&) {},
       [](StreamCache& cache) {
         // Counters are picked by clamping the channel number: channel 70 counts under 63 and
         // channel -1 under 0.
         const Read plain = read(cache, 70, 0, 8);
         EXPECT_FALSE(plain.served);
         EXPECT_EQ(plain.left, std::vector<float>(8, -7.0f));
         EXPECT_EQ(cache.missCount(63), 1u);
         read(cache, -1, 0, 8);
         EXPECT_EQ(cache.missCount(0), 1u);
       }},
      {"a negative offset clears the target and reads from frame 0", [](StreamCache& cache) { put(cache, 0, 0, 100, 0); },
       [](StreamCache& cache) {
         const Read got = read(cache, 0, -10, 20);
         EXPECT_TRUE(got.served);
         EXPECT_EQ(got.left, filled({{0, std::vector<float>(10, 0.0f)}, {10, ramp(0, 10)}}, 20));
       }},
      {"equal starts of different lengths are both kept, the later put first",
       [](StreamCache& cache) {
         put(cache, 0, 0, 10, 100);
         put(cache, 0, 0, 20, 200);
       },
       [](StreamCache& cache) {
         // Both blocks hold frames 0 to 9, so the value 200 shows that the later put comes first.
         // Frame 12 lies in the longer block alone.
         EXPECT_EQ(read(cache, 0, 0, 20).left, ramp(200, 20));
         EXPECT_EQ(read(cache, 0, 12, 4).left, ramp(212, 4));
       }},
      {"a block of the same start and length replaces the one there",
       [](StreamCache& cache) {
         put(cache, 0, 0, 10, 100);
         put(cache, 0, 0, 10, 300);
         put(cache, 0, 0, 10, 400);
       },
       [](StreamCache& cache) {
         EXPECT_EQ(read(cache, 0, 0, 10).left, ramp(400, 10));
         // Puts are counted, not the blocks kept: three puts leave one block here.
         EXPECT_EQ(cache.putCount(), 3u);
       }},
      {"a larger stamp offset ranks first among equal starts",
       [](StreamCache& cache) {
         // The offset of 5 has to outweigh the newer stamp of the second put. Either block could
         // serve the ten frames, so only the value 100 proves the order.
         put(cache, 0, 0, 10, 100, 5);
         put(cache, 0, 0, 20, 200, 0);
       },
       [](StreamCache& cache) { EXPECT_EQ(read(cache, 0, 0, 10).left, ramp(100, 10)); }},
      {"backup channels ignore the stamp offset: the later put is first",
       [](StreamCache& cache) {
         put(cache, 1000003, 0, 10, 100, 5);
         put(cache, 1000003, 0, 20, 200, 0);
       },
       [](StreamCache& cache) { EXPECT_EQ(read(cache, 1000003, 0, 10).left, ramp(200, 10)); }},
      {"a main channel without the range falls back to its backup, in reads and covers",
       [](StreamCache& cache) {
         put(cache, 2, 0, 10, 100);
         put(cache, 1000002, 10, 10, 500);
       },
       [](StreamCache& cache) {
         EXPECT_TRUE(read(cache, 2, 10, 10).served);
         EXPECT_EQ(read(cache, 2, 10, 10).left, ramp(500, 10));
         EXPECT_TRUE(cache.covers("a", 2, 10, 10));
         // Eleven frames from 10 reach frame 20, one past the end of the backup's block.
         EXPECT_FALSE(cache.covers("a", 2, 10, 11));
       }},
      {"a channel without any entry: reads do not try the backup, covers do",
       [](StreamCache& cache) { put(cache, 1000004, 0, 10, 100); },
       [](StreamCache& cache) {
         EXPECT_FALSE(read(cache, 4, 0, 10).served);
         EXPECT_TRUE(cache.covers("a", 4, 0, 10));
       }},
      {"released blocks serve nothing: the read misses unless the backup holds the range",
       [](StreamCache& cache) {
         put(cache, 0, 0, 10, 100);
         put(cache, 0, 10, 10, 200);
         // Channel 0 has no backup, so its released frames are lost to reads, while channel 5
         // loses its only block but has the same range on its backup.
         cache.releaseBlocks("a", 0, 10);
         put(cache, 5, 0, 10, 100);
         put(cache, 1000005, 0, 10, 700);
         cache.releaseBlocks("a", 5, 0);
       },
       [](StreamCache& cache) {
         const Read got = read(cache, 0, 5, 10);
         EXPECT_FALSE(got.served);
         // A read that misses may still have written: frames 5 to 9 come from the first block as
         // 105 to 109 before the walk meets the released one. A false result therefore does not
         // mean an untouched target.
         EXPECT_EQ(got.left, filled({{0, ramp(105, 5)}}, 10));
         EXPECT_FALSE(cache.covers("a", 0, 5, 10));
         EXPECT_TRUE(cache.covers("a", 0, 0, 10));
         EXPECT_EQ(read(cache, 5, 0, 10).left, ramp(700, 10));
         EXPECT_TRUE(cache.covers("a", 5, 0, 10));
       }},
      {"stem channels 1 to 4 end where channel 0 ends; channel 9 does not",
       [](StreamCache& cache) {
         cache.setDuration("a", 0, 10 / 44100.0);
         // The block holds 9 frames and the duration is 10 frames at 44100 Hz, so the read has to
         // be served although the block stops one frame short of the end.
         put(cache, 3, 0, 9, 100);
         put(cache, 9, 0, 9, 100);
       },
       [](StreamCache& cache) {
         EXPECT_TRUE(read(cache, 3, 0, 20).served);
         EXPECT_FALSE(read(cache, 9, 0, 20).served);
         EXPECT_EQ(cache.duration("a", 3), 10 / 44100.0);
         EXPECT_EQ(cache.duration("a", 9), -1.0);
       }},
      {"a move for each backup keeps every generation, each read whole from the newest that holds it "
       "whole; one more drops the oldest",
       [](StreamCache& cache) {
         // Generation g holds frames 10 g to the end, each one reaching less far back than the one
         // before it; the newest stays on the channel.
         for (std::int32_t g = 0; g <= kBackupLevels; ++g) {
           // The move comes before each put but the first, so generation 0 is moved kBackupLevels
           // times and ends on the last backup, with nothing dropped yet.
           if (g > 0) cache.moveToBackup("a", 6);
           put(cache, 6, 10 * g, kFrames - 10 * g, 100.0f * static_cast<float>(g + 1));
         }
       },
       [](StreamCache& cache) {
         // The sample that generation g holds at a frame of the source: its base is 100 (g + 1)
         // and its first frame 10 g, so generation 1 has 202 at frame 12.
         const auto value = [](std::int32_t g, std::int64_t frame) {
           return 100.0f * static_cast<float>(g + 1) + static_cast<float>(frame - 10 * g);
         };
         for (std::int32_t g = 0; g < kBackupLevels; ++g) {
           SCOPED_TRACE("generation " + std::to_string(g));
           // Reaching into the next generation's frames, which only the older ones hold whole.
           EXPECT_EQ(read(cache, 6, 10 * g + 2, 10).left, ramp(value(g, 10 * g + 2), 10));
         }
         EXPECT_EQ(read(cache, 6, 10 * kBackupLevels + 2, 5).left, ramp(value(kBackupLevels, 10 * kBackupLevels + 2), 5));
         EXPECT_TRUE(cache.covers("a", 6, 0, kFrames));
         // Backup n of a channel is numbered n * kBackupChannelOffset + channel, so this is the
         // last one.
         const std::int32_t oldest = kBackupLevels * kBackupChannelOffset + 6;
         EXPECT_EQ(read(cache, oldest, 0, 5).left, ramp(value(0, 0), 5));
         // This move empties the channel and drops generation 0. Generation 1 starts at frame 10,
         // so frames 2 to 9 are gone, and it now sits on the last backup.
         cache.moveToBackup("a", 6);
         EXPECT_FALSE(read(cache, 6, 2, 10).served);
         EXPECT_FALSE(cache.covers("a", 6, 0, 10));
         EXPECT_EQ(read(cache, 6, 12, 10).left, ramp(value(1, 12), 10));
         EXPECT_EQ(read(cache, oldest, 10, 5).left, ramp(value(1, 10), 5));
         // A backup alone: the older one serves what it held.
         cache.resetChannel("a", 2 * kBackupChannelOffset + 6);
         // After the extra move, backup 2 held generation kBackupLevels - 1. This frame is the
         // third of that generation, so with backup 2 reset the next older one, on backup 3, has
         // to serve it.
         const std::int64_t second = 10 * (kBackupLevels - 1) + 2;
         EXPECT_EQ(read(cache, 6, second, 5).left, ramp(value(kBackupLevels - 2, second), 5));
         EXPECT_TRUE(read(cache, 6, 10 * kBackupLevels + 2, 5).served);
         cache.resetChannel("a", 6);  // the channel with all its backups
         EXPECT_FALSE(read(cache, oldest, 10, 5).served);
         EXPECT_FALSE(read(cache, kBackupChannelOffset + 6, 10 * kBackupLevels + 2, 5).served);
       }},
      {"moving to the backup keeps the blocks readable while the channel fills again",
       [](StreamCache& cache) {
         put(cache, 6, 0, 10, 100);
         cache.moveToBackup("a", 6);
         put(cache, 6, 0, 5, 900);
       },
       [](StreamCache& cache) {
         // The refilled channel holds only frames 0 to 4, so all ten come from the backup; a mix
         // would start with 900.
         EXPECT_EQ(read(cache, 6, 0, 10).left, filled({{0, ramp(100, 10)}}, 10));
         EXPECT_EQ(read(cache, 6, 0, 5).left, ramp(900, 5));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new cache for each case keeps blocks, counters and durations from leaking into the next
    // one.
    StreamCache cache;
    c.setup(cache);
    c.check(cache);
  }
}

// The plain walk over every block of a channel, over the cache's own order of blocks.
struct WalkModel {
  struct Block {
    // The length a block claims; left may hold fewer samples.
    std::int64_t start, length;
    std::vector<float> left;
    bool released = false;
  };
  std::vector<Block> blocks;

  void put(std::int64_t start, std::int64_t length, std::vector<float> left) {
    for (Block& block : blocks) {
      if (block.start == start && block.length == length) {
        // Replacing in place also clears the released flag, so a block put again after a release
        // serves again.
        block = Block{start, length, std::move(left)};
        return;
      }
    }
    // Inserting at the front before a stable sort puts the latest block first among equal starts.
    // An unstable sort could lose that order. Stamp offsets are not modelled, so the test has to
    // put with offset 0.
    blocks.insert(blocks.begin(), Block{start, length, std::move(left)});
    std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.start < b.start; });
  }
  // Releases the blocks of that start whatever their length. They stay in the list and are skipped
  // by reads and covers.
  void release(std::int64_t start) {
    for (Block& block : blocks) block.released |= block.start == start;
  }
  // One pass in order of start, with d counting the frames dealt with so far. Backups and
  // durations are left out, so the model holds for a channel that has neither.
  bool read(std::vector<float>& target, std::int64_t offset, std::int64_t length) const {
    std::int64_t d = 0;
    if (offset < 0) {
      std::fill(target.begin(), target.end(), 0.0f);
      if (offset + length < 0) return true;
      d = -offset;
    }
    // Reached with a length of 0, or when the range ends exactly at frame 0, such as -10 + 10:
    // served without any block.
    if (d >= length) return true;
    for (const Block& block : blocks) {
      if (block.released) continue;
      const std::int64_t position = offset + d;
      if (position < block.start || position >= block.start + block.length) continue;
      const std::int64_t index = position - block.start;
      const std::int64_t n = std::min(length - d, block.length - index);
      for (std::int64_t i = 0; i < n; ++i) {
        if (d + i < static_cast<std::int64_t>(target.size()) && index + i < static_cast<std::int64_t>(block.left.size())) {
          target[static_cast<std::size_t>(d + i)] = block.left[static_cast<std::size_t>(index + i)];
        }
      }
      // Advances by the claimed length, not by what was copied. A block claiming 100 frames with
      // 70 samples leaves 30 target frames at their old value and the read is still served.
      d += n;
      if (d >= length) return true;
    }
    return false;
  }
  // Goes by claimed lengths as well, so missing samples do not matter. A length of 0 still needs a
  // block at the position, where a read of 0 frames is served without one.
  bool covers(std::int64_t offset, std::int64_t length) const {
    std::int64_t position = std::max<std::int64_t>(offset, 0), remaining = length;
    if (position + remaining < 0) return true;
    for (const Block& block : blocks) {
      if (block.released || position < block.start || position >= block.start + block.length) continue;
      remaining -= block.start + block.length - position;
      if (remaining <= 0) return true;
      position = block.start + block.length;
    }
    return false;
  }
};

TEST(StreamCacheWalk, BisectedReadsAndCoversEqualTheWalkOverEveryBlock) {
  // A fixed seed makes a failing round come back on the next run with the same standard library.
  std::mt19937 random(1234);
  for (int round = 0; round < 20; ++round) {
    StreamCache cache;
    WalkModel model;
    std::uniform_int_distribution<std::int64_t> start(0, 4000), length(1, 400), shortLength(0, 40);
    for (int i = 0; i < 120; ++i) {
      // Long and short blocks, overlapping, some with fewer samples than they claim.
      const std::int64_t s = start(random), l = i % 7 == 0 ? 3 * length(random) : length(random);
      // Blocks 0, 11, 22 and so on lack up to 40 samples. A block shorter than the cut is clamped
      // to no samples at all.
      const std::int64_t samples = i % 11 == 0 ? std::max<std::int64_t>(0, l - shortLength(random)) : l;
      // The largest value is 119000 + 1199, well below 2^24, so each sample is exact as a float
      // and can be compared for equality.
      const auto left = ramp(static_cast<float>(i * 1000), samples);
      cache.putCopy({const_cast<float*>(left.data()), const_cast<float*>(left.data()), left.size()}, "a", 0, s, l, 0);
      model.put(s, l, left);
      // Releasing in the middle of the fill also hits older blocks of the same start, and later
      // puts land among released ones.
      if (i % 13 == 0) {
        cache.releaseBlocks("a", 0, s);
        model.release(s);
      }
    }
    std::uniform_int_distribution<std::int64_t> offset(-100, 4500), span(0, 600);
    for (int r = 0; r < 300; ++r) {
      const std::int64_t o = offset(random), n = span(random);
      std::vector<float> expected(static_cast<std::size_t>(n), -7.0f);
      const bool expectedServed = model.read(expected, o, n);
      const Read got = read(cache, 0, o, n);
      // ASSERT stops at the first mismatch, as one wrong block order would fail many of the 6000
      // reads.
      ASSERT_EQ(got.served, expectedServed) << "round " << round << " read " << o << " + " << n;
      // Compared for misses too, so the frames written before a read gives up must agree as well.
      ASSERT_EQ(got.left, expected) << "round " << round << " read " << o << " + " << n;
      ASSERT_EQ(cache.covers("a", 0, o, n), model.covers(o, n)) << "round " << round << " covers " << o << " + " << n;
    }
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
