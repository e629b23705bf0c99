/*
 * Runs computePeaks on short generated audio files and compares the bins with ffmpeg's mono
 * decode, with a full read of the same file, or with values worked out by hand. Bad counts, a set
 * cancel flag and a source that fails to read must end in an exception. Stream providers are
 * shared state, so the test that installs one takes it out again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/threads/cancelled.h"
#include "engine/codec/decoding/peaks.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/codec/tests/file_byte_source.h"
#include "engine/codec/tests/audio_fixtures.h"

namespace tessaro::audio_engine::codec {
namespace {

using testing::TempFolder;

// Gives the message of a std::runtime_error, or "computed" when nothing was thrown, so a missing
// error shows as a plain mismatch.
std::string failure(const std::string& path, std::uint32_t count) {
  try {
    computePeaks(path, count, false, nullptr);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "computed";
}

// Mean |x| per bin of the CLI's mono mix, binned by position as the peaks are.
std::vector<double> cliPeaks(const std::filesystem::path& file, std::int64_t total, std::int64_t bins) {
  const auto raw = file.string() + ".mono.f32";
  testing::ffmpeg({"-i", file.string(), "-ac", "1", "-f", "f32le", raw});
  const auto bytes = testing::readBytes(raw);
  std::vector<float> mono(bytes.size() / 4);
  std::memcpy(mono.data(), bytes.data(), bytes.size());
  std::vector<double> sums(static_cast<std::size_t>(bins));
  std::vector<double> counts(static_cast<std::size_t>(bins));
  for (std::size_t i = 0; i < mono.size(); ++i) {
    // Multiplies before dividing, since i / total alone would be 0 in integers. With 132300 frames
    // in 300 bins, frame 440 gives 132000 / 132300 = 0 and frame 441 gives 1. The clamp puts
    // frames beyond total into the last bin.
    const auto bin = static_cast<std::size_t>(std::clamp<std::int64_t>(bins * static_cast<std::int64_t>(i) / total, 0, bins - 1));
    sums[bin] += std::fabs(mono[i]);
    counts[bin] += 1;
  }
  // A bin without samples becomes 0 here; 0 / 0 would be NaN and fail every comparison.
  for (std::size_t b = 0; b < sums.size(); ++b) sums[b] = counts[b] > 0 ? sums[b] / counts[b] : 0;
  return sums;
}

TEST(Peaks, ChecksTheCountAndTheFile) {
  TempFolder folder;
  const auto wav = testing::makeTone(folder.file("tone.wav"), 44100, 2, 0.5, {"-c:a", "pcm_s16le"});
  // The file is valid, so only the count can cause this error. Both limits are accepted below, and
  // 100000 bins come back although half a second holds only 22050 frames.
  EXPECT_EQ(failure(wav.string(), 0), "peakCount out of range (1..100000)");
  EXPECT_EQ(failure(wav.string(), 100001), "peakCount out of range (1..100000)");
  EXPECT_EQ(computePeaks(wav.string(), 1, false, nullptr).peaks.size(), 1u);
  EXPECT_EQ(computePeaks(wav.string(), 100000, false, nullptr).peaks.size(), 100000u);
}

TEST(Peaks, AreTheMeanAbsoluteValuesOfTheMonoMix) {
  TempFolder folder;
  for (const auto& [file, encode] : std::vector<std::pair<const char*, std::vector<std::string>>>{
           {"tone.wav", {"-c:a", "pcm_s16le"}}, {"tone.flac", {"-c:a", "flac"}}}) {
    const auto path = testing::makeTone(folder.file(file), 44100, 2, 3.0, encode);
    const Peaks peaks = computePeaks(path.string(), 300, false, nullptr);
    EXPECT_DOUBLE_EQ(peaks.duration, 3.0);
    EXPECT_EQ(peaks.sampleRate, 44100);
    const std::vector<double> expected = cliPeaks(path, 3 * 44100, 300);
    for (std::size_t b = 0; b < 300; ++b) ASSERT_NEAR(peaks.peaks[b], expected[b], 1e-5) << file << " bin " << b;
  }
}

TEST(Peaks, SparseReadingStaysCloseOnASteadySignal) {
  TempFolder folder;
  const auto mp3 = testing::makeTone(folder.file("long.mp3"), 44100, 2, 30.0, {"-c:a", "libmp3lame", "-b:a", "96k"});
  // Each bin spans 1.2 s. The comparisons run over bins 1 to 23, leaving out the first and last,
  // with a tolerance relative to the full read.
  const Peaks full = computePeaks(mp3.string(), 25, false, nullptr);
  const Peaks sparse = computePeaks(mp3.string(), 25, true, nullptr);
  ASSERT_EQ(sparse.peaks.size(), 25u);
  // The two warm-up packets after a skip do not refill the MP3 decoder's bit reservoir and overlap
  // at every bit rate, so sparse values of MP3 come out up to about 15 % low.
  for (std::size_t b = 1; b < 24; ++b) EXPECT_NEAR(sparse.peaks[b], full.peaks[b], 0.2 * full.peaks[b]) << b;
  // PCM needs no history: one packet decoded, then v skipped, and the means agree closely.
  const auto wav = testing::makeTone(folder.file("long.wav"), 44100, 2, 30.0, {"-c:a", "pcm_s16le"});
  const Peaks pcmFull = computePeaks(wav.string(), 25, false, nullptr);
  const Peaks pcmSparse = computePeaks(wav.string(), 25, true, nullptr);
  for (std::size_t b = 1; b < 24; ++b) EXPECT_NEAR(pcmSparse.peaks[b], pcmFull.peaks[b], 0.01 * pcmFull.peaks[b]) << b;
}

TEST(Peaks, BinsThatNothingReachedStayZero) {
  TempFolder folder;
  const auto wav = testing::makeTone(folder.file("short.wav"), 8000, 1, 0.01, {"-c:a", "pcm_s16le"});
  const Peaks peaks = computePeaks(wav.string(), 1000, false, nullptr);
  std::size_t empty = 0;
  for (const float value : peaks.peaks) empty += value == 0.0f ? 1 : 0;
  // 80 frames (0.01 s at 8000 Hz) reach at most 80 of the 1000 bins, so at least 920 stay at zero.
  EXPECT_GT(empty, 900u);
}

TEST(Peaks, StopsWhenCancelled) {
  TempFolder folder;
  const auto wav = testing::makeTone(folder.file("tone.wav"), 44100, 2, 0.5, {"-c:a", "pcm_s16le"});
  // Set before the call, so the result does not depend on thread timing.
  std::atomic<bool> cancel{true};
  EXPECT_THROW(computePeaks(wav.string(), 10, false, &cancel), core::Cancelled);
}

TEST(Peaks, AReadErrorFailsInsteadOfGivingPeaksOfAPart) {
  TempFolder folder;
  testing::makeTone(folder.file("failing-tone.flac"), 44100, 2, 1.0, {"-c:a", "flac"});
  streaming::installProviders(std::make_shared<testing::FolderStreamProvider>(folder.path()));
  EXPECT_THROW(computePeaks("tso-stream://test/failing-tone.flac", 10, false, nullptr), std::runtime_error);
  // EXPECT_THROW records a failure without leaving the test, so this reset runs either way.
  streaming::installProviders(nullptr);
}

TEST(Peaks, UnnamedChannelsMixTheFirstTwo) {
  TempFolder folder;
  const auto file = folder.file("nine.wav");
  // Nine channels have no default layout: mono is 0.7071067811865475 x (channel 0 + channel 1).
  testing::ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.2|0.4|0.9|0.9|0.9|0.9|0.9|0.9|0.9:s=8000:d=0.5", "-c:a", "pcm_f32le",
                   file.string()});
  const Peaks peaks = computePeaks(file.string(), 4, false, nullptr);
  // The input is constant, so each bin has the same mean, 0.7071 x (0.2 + 0.4) = 0.4243. Mixing in
  // a channel at 0.9 would move it far outside the tolerance.
  for (const float value : peaks.peaks) EXPECT_NEAR(value, 0.7071067811865475 * 0.6, 1e-6);
}

}  // namespace
}  // namespace tessaro::audio_engine::codec
