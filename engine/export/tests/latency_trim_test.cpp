/*
 * Checks how the start of a recording is cut so that output time 0 falls on the file's first
 * frame, together with the latency sum that feeds the cut. Blocks pushed into the trim are held
 * until six are there, then the cut is worked out from latency, offset and range start; what
 * remains goes to the sink, and later blocks pass through. finish() settles a shorter recording,
 * endAt() sets where the output ends and stop() closes the input. Sample values equal their own
 * position, so the recording sink can tell exactly where a cut fell.
 */
#include "engine/export/sinks/latency_trim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/export/synth/latency_seconds.h"

namespace tessaro::audio_engine::exporter {
namespace {

constexpr double kRate = 44100.0;
constexpr std::size_t kFrames = 2048;

struct Written {
  double beat = 0.0;
  std::vector<float> samples;
};

// Keeps a copy of each write with the beat set last before it, so a beat that arrives after its
// samples would show up on the wrong block.
class RecordingSink final : public AudioSink {
 public:
  void writePlanar(const float*, const float*, std::size_t) override { FAIL() << "the trim writes interleaved"; }
  void writeInterleaved(const float* samples, std::size_t frames) override {
    writes.push_back({beat, std::vector<float>(samples, samples + 2 * frames)});
  }
  void setBeatTime(double value) override { beat = value; }
  void finish() override { ++finishes; }

  std::size_t frames() const {
    std::size_t total = 0;
    for (const Written& write : writes) total += write.samples.size() / 2;
    return total;
  }
  // -1 stands for no write at all; the blocks hold no negative value, so it cannot be mistaken for
  // a sample.
  float firstSample() const { return writes.empty() ? -1.0f : writes.front().samples.front(); }

  double beat = 0.0;
  std::vector<Written> writes;
  int finishes = 0;
};

// Block n holds the sample numbers n * 4096 ... as values, so the first written sample tells where
// the cut fell.
std::vector<float> block(std::size_t n) {
  std::vector<float> samples(2 * kFrames);
  // Counts single samples and not frames: block 1 starts at 4096. Whole numbers of this size are
  // exact in a float.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(n * 2 * kFrames + i);
  return samples;
}

// The recording starts one block (2048 frames) into output time.
constexpr double kLeadSamples = 4096.0;

// The latency that makes the trim cut exactly this many samples (with no offset and range start).
double latencyCutting(double samples) { return (samples + kLeadSamples) / (2.0 * kRate); }

TEST(LatencySeconds, CountsTheEqualiserAndFallsBackOnlyWithPluginsAllowed) {
  struct Row {
    double effects, extra;
    bool equalizer, fallback, allowed;
    double frames;  // expected, in frames at 44100 Hz
  };
  const Row rows[] = {
      {0.0, 0.0, false, false, false, 0.0},
      {0.0, 0.0, true, false, false, 1024.0},
      {100.0 / kRate, 50.0 / kRate, true, true, true, 1174.0},
      {100.0 / kRate, 50.0 / kRate, false, false, false, 150.0},
      // Unknown: 512 frames only with a host in use and plug-ins allowed; the extra delay is left out.
      {-1.0, 50.0 / kRate, true, true, true, 1536.0},
      {-1.0, 50.0 / kRate, false, true, true, 512.0},
      {-1.0, 50.0 / kRate, true, false, true, 1024.0},
      {-1.0, 50.0 / kRate, true, true, false, 1024.0},
      {-1.0, 50.0 / kRate, false, false, true, 0.0},
      // Any other negative value is a latency like any other.
      {-0.5 / kRate * 2.0, 0.0, false, false, false, -1.0},
  };
  for (const Row& row : rows) {
    // The function works in seconds; multiplying by the rate turns 100 + 50 + 1024 frames back
    // into 1174. An effects latency of exactly -1 means unknown, which is why the last row uses
    // minus one frame, about -0.0000227 s, to show that other negative values are simply added.
    EXPECT_NEAR(engine::latencySeconds(row.effects, row.extra, kRate, row.equalizer, row.fallback, row.allowed) * kRate,
                row.frames, 1e-9)
        << row.effects << " " << row.extra << " " << row.equalizer << row.fallback << row.allowed;
  }
}

TEST(LatencyTrim, NoDelayWritesTheSixHeldBlocksUncut) {
  RecordingSink sink;
  LatencyTrim trim(sink, kRate);
  // Five blocks are one short of the decision, so nothing may have reached the sink yet.
  for (std::size_t n = 0; n < 5; ++n) trim.push(block(n), 0.0, 0.0, 0.0, static_cast<double>(n));
  EXPECT_TRUE(sink.writes.empty());
  EXPECT_FALSE(trim.applied());
  trim.push(block(5), 0.0, 0.0, 0.0, 5.0);
  ASSERT_TRUE(trim.applied());
  // The sixth push releases all held blocks at once, each as a write of its own.
  ASSERT_EQ(sink.writes.size(), 6u);
  EXPECT_EQ(sink.firstSample(), 0.0f);
  // A held block keeps the beat it was pushed with, not the one current at its release.
  EXPECT_EQ(sink.writes[3].beat, 3.0);
  trim.push(block(6), 0.0, 0.0, 0.0, 6.0);
  // Once the cut is made nothing is held back any more.
  EXPECT_EQ(sink.writes.size(), 7u);
  trim.finish();
  EXPECT_EQ(sink.finishes, 1);
  EXPECT_EQ(trim.recordedFrames(), 7 * kFrames);
  EXPECT_EQ(trim.writtenFrames(), 7 * kFrames);
  EXPECT_EQ(trim.trimmedFrames(), 0);
  EXPECT_EQ(trim.lastBeat(), 6.0);
}

TEST(LatencyTrim, CutsRoundedLatencyAndOffsetLessTheRecordingsLead) {
  struct Row {
    const char* name;
    double latency, offset, rangeStart;
    // In single samples, two per frame. 0.3 s is 26460 samples, less the lead of 4096 leaves
    // 22364. A target below the lead, such as 2000 samples, gives 0 and not a negative cut. An odd
    // target goes down to the even number, since starting on an odd sample would swap left and
    // right.
    std::uint64_t trimmedSamples;
  };
  const Row rows[] = {
      // A target inside block 2: its rest is the first audio, with block 2's beat.
      {"inside a block", latencyCutting(2 * 4096 + 100), 0.0, 0.0, 2 * 4096 + 100},
      // Offset and range start add up before they are rounded.
      {"offset and range", 0.0, 0.1, 0.2, 26460 - 4096},
      // Output time 0 lands on the file's first frame: the equaliser's 1024 frames and an offset of
      // 2.5 blocks cut 4096 frames, whatever a note's lead before its beat.
      {"equaliser and offset", 1024.0 / kRate, 5120.0 / kRate, 0.0, 2 * 4096},
      {"odd target made even", latencyCutting(101), 0.0, 0.0, 100},
      {"below the lead", 1000.0 / kRate, 0.0, 0.0, 0},
      {"the equaliser and a host fallback", engine::latencySeconds(-1.0, 0.0, kRate, true, true, true), 0.0, 0.0, 0},
  };
  for (const Row& row : rows) {
    RecordingSink sink;
    LatencyTrim trim(sink, kRate);
    // Eight blocks, so two of them arrive after the decision and must follow without a gap.
    for (std::size_t n = 0; n < 8; ++n) trim.push(block(n), row.latency, row.offset, row.rangeStart, 10.0 + n);
    ASSERT_TRUE(trim.applied()) << row.name;
    EXPECT_EQ(trim.trimmedSamples(), row.trimmedSamples) << row.name;
    EXPECT_EQ(sink.firstSample(), static_cast<float>(row.trimmedSamples)) << row.name;
    EXPECT_EQ(sink.frames(), 8 * kFrames - row.trimmedSamples / 2) << row.name;
    // The whole-number division finds the block the cut fell in: 22364 / 4096 is block 5, whose
    // beat is 15.
    EXPECT_EQ(sink.writes.front().beat, 10.0 + static_cast<double>(row.trimmedSamples / 4096)) << row.name;
    EXPECT_DOUBLE_EQ(trim.usedLatency(), row.latency) << row.name;
    EXPECT_DOUBLE_EQ(trim.usedOffset(), row.offset) << row.name;
  }
}

TEST(LatencyTrim, ATargetPastTheHeldBlocksGoesOnWithTheNextSix) {
  RecordingSink sink;
  LatencyTrim trim(sink, kRate);
  // 32778 samples, which is 10 samples into block 8 and so beyond the 24576 that six blocks hold.
  const double samples = 8 * 4096 + 10;
  for (std::size_t n = 0; n < 6; ++n) trim.push(block(n), latencyCutting(samples), 0.0, 0.0, 0.0);
  EXPECT_FALSE(trim.applied());
  // The first six blocks are dropped whole and counted as trimmed, although the cut is not
  // finished.
  EXPECT_EQ(trim.trimmedSamples(), 6u * 4096);
  for (std::size_t n = 6; n < 11; ++n) trim.push(block(n), latencyCutting(samples), 0.0, 0.0, 0.0);
  EXPECT_FALSE(trim.applied());
  // The decision comes again only when six more blocks, 6 to 11, are held.
  trim.push(block(11), latencyCutting(samples), 0.0, 0.0, 0.0);
  ASSERT_TRUE(trim.applied());
  EXPECT_EQ(sink.firstSample(), static_cast<float>(samples));
}

TEST(LatencyTrim, NonFiniteValuesCountAsZeroInsteadOfHoldingEveryBlock) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each of the three values is spoiled on its own and then all together, as the sum would carry a
  // single NaN or infinity into the target. Taken as zero, they give a target below the lead and
  // nothing is cut.
  for (const auto& [latency, offset, rangeStart] :
       {std::tuple{nan, 0.0, 0.0}, std::tuple{0.0, inf, 0.0}, std::tuple{0.0, 0.0, -inf}, std::tuple{nan, nan, nan}}) {
    RecordingSink sink;
    LatencyTrim trim(sink, kRate);
    for (std::size_t n = 0; n < 7; ++n) trim.push(block(n), latency, offset, rangeStart, 0.0);
    EXPECT_TRUE(trim.applied());
    EXPECT_EQ(sink.frames(), 7 * kFrames);
    EXPECT_EQ(trim.usedLatency(), 0.0);
    EXPECT_EQ(trim.usedOffset(), 0.0);
  }
}

TEST(LatencyTrim, AShortRecordingIsCutAtTheFinishAndFinishesEmptyWhenNothingIsLeft) {
  {
    RecordingSink sink;
    LatencyTrim trim(sink, kRate);
    // Only three blocks, so the trim never reaches its six and finish() has to make the cut from
    // what it holds.
    for (std::size_t n = 0; n < 3; ++n) trim.push(block(n), latencyCutting(4096 + 6), 0.0, 0.0, 1.0 + n);
    EXPECT_TRUE(sink.writes.empty());
    trim.finish();
    EXPECT_EQ(sink.finishes, 1);
    EXPECT_EQ(sink.firstSample(), 4096.0f + 6.0f);
    EXPECT_EQ(sink.writes.front().beat, 2.0);
    // 4102 samples are 2051 frames, which leaves 4093 of the 6144 recorded.
    EXPECT_EQ(trim.writtenFrames(), 3 * kFrames - 2051);
  }
  // The cut lies five blocks in, past the end of both recordings. The sink still has to be
  // finished exactly once, so that an export with no audio left is closed like any other.
  for (const std::size_t blocks : {0u, 2u}) {
    RecordingSink sink;
    LatencyTrim trim(sink, kRate);
    for (std::size_t n = 0; n < blocks; ++n) trim.push(block(n), latencyCutting(5 * 4096), 0.0, 0.0, 0.0);
    EXPECT_NO_THROW(trim.finish()) << blocks;
    EXPECT_EQ(sink.finishes, 1) << blocks;
    EXPECT_TRUE(sink.writes.empty()) << blocks;
    EXPECT_EQ(trim.writtenFrames(), 0u) << blocks;
  }
}

TEST(LatencyTrim, TheOutputEndsAtItsEndTimeAndTheRestCountsAsTrimmed) {
  struct Row {
    const char* name;
    double offset, rangeStart, end;
    std::uint64_t frames;  // written
  };
  const Row rows[] = {
      // From output time 0.3 s to 0.5 s: 8820 frames, the end inside block 5.
      {"inside a block", 0.1, 0.2, 0.5, 8820},
      // The end on a block boundary of the output: whole blocks.
      {"on a boundary", 0.0, 0.0, (4 * 2048 + 2048) / kRate, 4 * 2048 + 2048},
      {"before the start", 0.1, 0.2, 0.25, 0},
      {"past the recording", 0.0, 0.0, 100.0, 10 * 2048},
  };
  for (const Row& row : rows) {
    RecordingSink sink;
    LatencyTrim trim(sink, kRate);
    // Set before the first push, so the end is known when the held blocks are released.
    trim.endAt(row.end);
    for (std::size_t n = 0; n < 10; ++n) trim.push(block(n), 0.0, row.offset, row.rangeStart, static_cast<double>(n));
    trim.finish();
    // The length is the end less offset and range start: (0.5 - 0.3) * 44100 = 8820 frames. An end
    // before the start gives 0, and one past the recording gives all that was recorded.
    EXPECT_EQ(sink.frames(), row.frames) << row.name;
    EXPECT_EQ(trim.writtenFrames(), row.frames) << row.name;
    EXPECT_EQ(trim.recordedFrames(), 10 * kFrames) << row.name;
    // Nothing is lost from the count. In the first row 40960 samples are recorded and 17640
    // written; the 23320 trimmed are 22364 at the start and 956 after the end.
    EXPECT_EQ(trim.trimmedSamples() + 2 * trim.writtenFrames(), 2 * trim.recordedFrames()) << row.name;
    if (row.frames > 0) {
      // The first written frame is the one output time offset + range start was recorded in.
      const double start = std::max(0.0, std::round(2 * kRate * (row.offset + row.rangeStart)) - kLeadSamples);
      EXPECT_EQ(sink.firstSample(), static_cast<float>(start)) << row.name;
    }
  }
}

TEST(LatencyTrim, BlocksAfterStopChangeNothing) {
  RecordingSink sink;
  LatencyTrim trim(sink, kRate);
  for (std::size_t n = 0; n < 6; ++n) trim.push(block(n), 0.0, 0.0, 0.0, 0.0);
  trim.stop();
  // A block after stop() is ignored entirely: it does not even count as recorded, while the six
  // written before it stay as they are.
  trim.push(block(6), 0.0, 0.0, 0.0, 0.0);
  EXPECT_EQ(trim.recordedFrames(), 6 * kFrames);
  EXPECT_EQ(trim.writtenFrames(), 6 * kFrames);
  EXPECT_EQ(sink.writes.size(), 6u);
}

}  // namespace
}  // namespace tessaro::audio_engine::exporter
