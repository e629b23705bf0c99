/*
 * Calls the decode, peaks and waveform jobs directly, without a pool, on short tones written to a
 * temporary folder. The test owns the atomic flag that each call receives: false lets the job
 * work, true makes it throw core::Cancelled. Decoded samples are compared with those of
 * ffmpegDecode, while the waveform is checked for its layout, duration and gain range.
 */
#include "engine/engine/services/service_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/core/threads/cancelled.h"

namespace tessaro::audio_engine::engine {
namespace {

using codec::testing::TempFolder;

TEST(ServiceJobs, DecodeGivesThePlanesAtTheAskedRate) {
  TempFolder folder;
  const auto file = codec::testing::makeTone(folder.file("tone.wav"), 44100, 2, 1.0, {"-c:a", "pcm_s16le"});
  const std::atomic<bool> running{false};
  const DecodedFile decoded = decodeJob(file.string(), 44100, running);
  EXPECT_EQ(decoded.sampleRate, 44100);
  EXPECT_EQ(decoded.inputRate, 44100);
  EXPECT_EQ(decoded.channels, 2);
  ASSERT_EQ(decoded.planes.size(), 2u);
  // This has to stop the test on a mismatch, because the loop below indexes both planes up to
  // 44100.
  ASSERT_EQ(decoded.frames, 44100);
  const std::vector<float> reference = codec::testing::ffmpegDecode(file);
  // The reference is interleaved while the decoded planes are separate: frame 3 is planes[0][3]
  // and planes[1][3] here, but reference[6] and reference[7] there.
  ASSERT_EQ(reference.size(), 2u * 44100);
  double worst = 0.0;
  for (std::size_t i = 0; i < 44100; ++i) {
    worst = std::max({worst, double(std::fabs(decoded.planes[0][i] - reference[2 * i])),
                      double(std::fabs(decoded.planes[1][i] - reference[2 * i + 1]))});
  }
  // One step of a 16-bit sample is 1/32768, about 3e-5, so this limit is well below a single step.
  EXPECT_LE(worst, 1e-6);
  // Half the rate gives half the frames for the same second, with two frames of slack for the
  // conversion.
  EXPECT_NEAR(decodeJob(file.string(), 22050, running).frames, 22050, 2);
}

TEST(ServiceJobs, AWaveformViewOfAOneChannelFileShowsItsChannelTwice) {
  TempFolder folder;
  const auto file = codec::testing::makeTone(folder.file("mono.flac"), 48000, 1, 0.5, {"-c:a", "flac"});
  const std::atomic<bool> running{false};
  const WaveformView waveform = waveformViewJob(file.string(), running);
  EXPECT_EQ(waveform.sampleRate, 44100);
  EXPECT_NEAR(waveform.duration, 0.5, 1e-3);
  const std::vector<float>& frames = waveform.view.audioView;
  ASSERT_FALSE(frames.empty());
  // The view keeps its two channels one after the other, so the length must be even and entry i of
  // the first half pairs with entry half + i.
  ASSERT_EQ(frames.size() % 2, 0u);
  const std::size_t half = frames.size() / 2;
  for (std::size_t i = 0; i < half; ++i) ASSERT_EQ(frames[i], frames[half + i]) << i;
  EXPECT_GT(waveform.view.autoGain, 1.0);
  EXPECT_LE(waveform.view.autoGain, 16.0);
}

TEST(ServiceJobs, ACancelledFlagOrAMissingFileEndsEveryJob) {
  TempFolder folder;
  const auto file = codec::testing::makeTone(folder.file("tone.mp3"), 44100, 2, 0.5, {"-c:a", "libmp3lame"});
  const std::atomic<bool> cancelled{true};
  const std::atomic<bool> running{false};
  // The file exists and is readable, as the peaks call with the running flag shows further down,
  // so the exceptions here come from the flag.
  EXPECT_THROW(decodeJob(file.string(), 44100, cancelled), core::Cancelled);
  EXPECT_THROW(peaksJob(file.string(), 100, false, cancelled), core::Cancelled);
  EXPECT_THROW(waveformViewJob(file.string(), cancelled), core::Cancelled);
  EXPECT_EQ(peaksJob(file.string(), 100, false, running).peaks.size(), 100u);
  const std::string missing = folder.file("missing.wav").string();
  EXPECT_THROW(decodeJob(missing, 44100, running), std::runtime_error);
  EXPECT_THROW(peaksJob(missing, 100, false, running), std::runtime_error);
  EXPECT_THROW(waveformViewJob(missing, running), std::runtime_error);
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
