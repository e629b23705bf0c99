/*
 * Tests the two ways a stem segment is read: directly from a full-quality file, and from a fast
 * mono file resampled to 44100 Hz. The resampling is compared with the ffmpeg command line. The
 * cache tests write small segment files into a temporary folder and read them back, with plane
 * values and lengths chosen so that a result shows which file and plane it came from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/render/inputs/read_stem_segment.h"
#include "engine/stems/stem_segment.h"

namespace tessaro::audio_engine::render {
namespace {

namespace fixtures = codec::testing;

// A 330 Hz sine with peak 0.4, which leaves headroom for the gain.
std::vector<float> tone(int rate, int frames) {
  std::vector<float> samples(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) samples[static_cast<std::size_t>(i)] = 0.4f * std::sin(2 * M_PI * 330.0 * i / rate);
  return samples;
}

// The CLI's swresample of a mono plane to 44100 Hz stereo with the options of an upsampling
// resampler, interleaved.
std::vector<float> cliUpsample(const fixtures::TempFolder& folder, const std::vector<float>& mono, int rate) {
  const auto raw = folder.file("in.f32");
  std::vector<std::uint8_t> bytes(mono.size() * sizeof(float));
  std::memcpy(bytes.data(), mono.data(), bytes.size());
  fixtures::writeBytes(raw, bytes);
  const auto out = folder.file("out.f32");
  // Raw f32le data has no header, so the input's format, rate and channel count have to be given
  // before -i.
  fixtures::ffmpeg({"-f", "f32le", "-ar", std::to_string(rate), "-ac", "1", "-i", raw.string(), "-af",
                    "aresample=44100:filter_size=128:exact_rational=0:linear_interp=0:cutoff=0.475:ochl=stereo", "-f", "f32le",
                    out.string()});
  const auto result = fixtures::readBytes(out);
  std::vector<float> samples(result.size() / sizeof(float));
  std::memcpy(samples.data(), result.data(), result.size());
  return samples;
}

TEST(FastStemSegment, IsTheResampledPlaneOnBothSidesAtFullStrength) {
  fixtures::TempFolder folder;
  const std::vector<float> plane = tone(22050, 22050);
  std::vector<float> reference = cliUpsample(folder, plane, 22050);
  // The command line's output still has the level of the mono-to-stereo split, so the reference
  // gets the same gain as the code under test.
  for (float& sample : reference) sample = static_cast<float>(sample * std::sqrt(2.0));

  const StemSegment segment = fastSegmentAtFullRate(plane, 22050, 3);
  EXPECT_EQ(segment.firstFrame, 3 * 308700);
  // The reference is interleaved, with two samples for each frame: left at 2i and right at 2i + 1.
  ASSERT_EQ(2 * segment.left.size(), reference.size());
  EXPECT_EQ(segment.left, segment.right);
  double worst = 0;
  for (std::size_t i = 0; i < segment.left.size(); ++i) {
    worst = std::max(worst, double(std::fabs(segment.left[i] - reference[2 * i])));
    worst = std::max(worst, double(std::fabs(segment.right[i] - reference[2 * i + 1])));
  }
  EXPECT_LT(worst, 1e-6);
  // The split lost 3 dB that the factor gives back: the tone's peak is the plane's again.
  EXPECT_NEAR(*std::max_element(segment.left.begin(), segment.left.end()), 0.4f, 0.01f);
}

TEST(FastStemSegment, AnEmptyPlaneGivesEmptyPlanesAndABadRateThrows) {
  const StemSegment empty = fastSegmentAtFullRate({}, 22050, 0);
  EXPECT_TRUE(empty.left.empty());
  EXPECT_TRUE(empty.right.empty());
  EXPECT_THROW(fastSegmentAtFullRate(std::vector<float>(10, 0.1f), 0, 0), std::runtime_error);
}

// Fills plane p with the constant base + p, so a sample's value tells which plane was read.
void writeSegment(const std::filesystem::path& cache, stems::FileType type, std::int32_t index, int frames, float base) {
  const int planes = stems::fileTypeInfo(type).planes;
  std::vector<std::vector<float>> samples(static_cast<std::size_t>(planes));
  for (int p = 0; p < planes; ++p) samples[static_cast<std::size_t>(p)].assign(static_cast<std::size_t>(frames), base + p);
  // The spans only point into samples, which therefore has to live until the file is written.
  std::vector<std::span<const float>> views(samples.begin(), samples.end());
  stems::writeSegmentFile(cache, "k", type, index, views);
}

TEST(ReadStemSegment, PrefersTheFullQualityFileAndFallsBackToTheFastOneOnlyWhenAllowed) {
  fixtures::TempFolder folder;
  const auto cache = folder.path();
  // Segment 1 has both a full and a fast file, segment 2 only a fast one for the first four stems.
  // The different lengths and bases keep the files apart.
  writeSegment(cache, stems::FileType::stems, 1, 100, 10.0f);
  writeSegment(cache, stems::FileType::stemsFast, 1, 50, 20.0f);
  writeSegment(cache, stems::FileType::stemsFast, 2, 500, 20.0f);
  writeSegment(cache, stems::FileType::mdxVocals, 2, 100, 30.0f);

  const auto full = readStemSegment(cache, "k", 1, 1, true);  // bass: planes 2 and 3
  ASSERT_TRUE(full);
  EXPECT_EQ(full->firstFrame, 308700);
  // Base 10 plus plane 2 gives 12 on the left, and plane 3 gives 13 on the right; the fast file
  // would have given values from 20 up.
  EXPECT_EQ(full->left, std::vector<float>(100, 12.0f));
  EXPECT_EQ(full->right, std::vector<float>(100, 13.0f));

  EXPECT_FALSE(readStemSegment(cache, "k", 1, 2, false));
  const auto fast = readStemSegment(cache, "k", 1, 2, true);
  ASSERT_TRUE(fast);
  EXPECT_EQ(fast->firstFrame, 2 * 308700);
  EXPECT_EQ(fast->left.size(), 1000u);  // 22050 Hz to 44100 Hz
  // Stem 1 of the fast file is 20 + 1 = 21. The sample is taken from the middle, away from the
  // resampler's edges, and the tolerance allows for its rounding.
  EXPECT_NEAR(fast->left[500], 21.0f, 1e-3);
  EXPECT_EQ(fast->left, fast->right);

  // The MDX stems have no fast model.
  EXPECT_TRUE(readStemSegment(cache, "k", 4, 2, true));
  // No file was written for stem 5, and a stem above 3 does not reach the fast fallback even when
  // it is allowed.
  EXPECT_FALSE(readStemSegment(cache, "k", 5, 2, true));
  EXPECT_FALSE(readStemSegment(cache, "k", 0, -1, true));
  // 2^40 does not fit the 32-bit index of the stem files and is refused, as the negative index is.
  EXPECT_FALSE(readStemSegment(cache, "k", 0, 1LL << 40, true));
}

// A stem file holding NaN or infinities (a broken separation, a damaged file) plays them as
// silence, from the full-quality file and from the fast one, whose resampler would spread them.
TEST(ReadStemSegment, SamplesThatAreNotFiniteNumbersComeBackAsZero) {
  fixtures::TempFolder folder;
  const auto cache = folder.path();
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (const stems::FileType type : {stems::FileType::stems, stems::FileType::stemsFast}) {
    const int planes = stems::fileTypeInfo(type).planes;
    std::vector<std::vector<float>> samples(static_cast<std::size_t>(planes), std::vector<float>(400, 0.25f));
    for (auto& plane : samples) {
      // The three bad values land at frames 100, 150 and 200 of every plane, each with finite
      // neighbours.
      for (std::size_t i = 0; i < 3; ++i) plane[100 + 50 * i] = bad[i];
    }
    std::vector<std::span<const float>> views(samples.begin(), samples.end());
    // The full file is segment 1 and the fast one segment 2, so each read below can be answered by
    // one file only.
    stems::writeSegmentFile(cache, "k", type, type == stems::FileType::stems ? 1 : 2, views);
  }
  for (const std::int64_t segment : {1, 2}) {
    const auto read = readStemSegment(cache, "k", 0, segment, true);
    ASSERT_TRUE(read) << segment;
    ASSERT_FALSE(read->left.empty());
    for (const auto* plane : {&read->left, &read->right}) {
      EXPECT_TRUE(std::all_of(plane->begin(), plane->end(), [](float v) { return std::isfinite(v); })) << segment;
    }
    // Exact positions are checked for the full file alone: resampling doubles the frame numbers
    // and smooths the step around each zeroed sample.
    if (segment == 1) {
      EXPECT_EQ(read->left[100], 0.0f);
      // The neighbour keeps its value, so the cleaning replaces single samples and not a whole
      // stretch.
      EXPECT_EQ(read->left[99], 0.25f);
    }
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::render
