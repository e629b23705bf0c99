/*
 * Feeds synthetic stereo blocks to the signal taps of a trace recording and compares the WAV files
 * and index.json they leave with expected bytes. A test starts a recording into its own folder,
 * for synth-time taps also sets the window, hands over blocks by synth time or by origin, then
 * stops and reads the folder back. Samples encode their frame number, so a lost, repeated or
 * shifted frame shows up as a wrong value. The recording and the tap frame limit outlive a single
 * call, which is why the fixture resets both after each test. The last test checks the level
 * calculation alone.
 */
#include "engine/core/signal/signal_taps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/tests/trace_test_folder.h"
#include "engine/core/trace/trace_recorder.h"

namespace trace = tessaro::audio_engine::core::trace;
using trace_test::readBytes;

namespace {

// Frame i of a block: left i + offset, right -(i + offset).
struct Block {
  std::vector<float> left, right;
  // The two channels have opposite signs, so swapped channels are noticed as well as shifted
  // frames. Small whole numbers are exact in a float, which lets the tests compare with plain
  // equality.
  Block(std::int64_t frames, float offset) {
    for (std::int64_t i = 0; i < frames; ++i) {
      left.push_back(static_cast<float>(i) + offset);
      right.push_back(-(static_cast<float>(i) + offset));
    }
  }
  std::int64_t frames() const { return static_cast<std::int64_t>(left.size()); }
};

// The frames of a tap file after its header, as (left, right) pairs.
std::vector<std::pair<float, float>> framesOf(const std::string& wav) {
  std::vector<std::pair<float, float>> frames;
  // The header takes 44 bytes and a frame takes 8, two 4-byte floats. An incomplete frame at the
  // end is left out, and a string no longer than the header gives an empty list, so tests that
  // depend on the length check the size too.
  for (std::size_t at = 44; at + 8 <= wav.size(); at += 8) {
    float l = 0, r = 0;
    // Copying the bytes avoids reading a float through a char pointer that may not be aligned for
    // it.
    std::memcpy(&l, wav.data() + at, 4);
    std::memcpy(&r, wav.data() + at + 4, 4);
    frames.emplace_back(l, r);
  }
  return frames;
}

// Builds the exact 44 bytes expected before the samples: format 3 (float), 2 channels, 44100 Hz,
// 352800 = 44100 * 8 bytes per second, 8 bytes per frame, 32 bits per sample. The first size
// counts everything after its own field, so 341 frames give 36 + 2728 = 2764 there and 2728 in the
// data field.
std::string header(std::uint32_t frames) {
  std::string h = "RIFF";
  // Copies the number in the byte order of the host, which matches the little-endian WAV fields on
  // a little-endian machine.
  const auto put32 = [&h](std::uint32_t v) { h.append(reinterpret_cast<const char*>(&v), 4); };
  const auto put16 = [&h](std::uint16_t v) { h.append(reinterpret_cast<const char*>(&v), 2); };
  put32(36 + 8 * frames);
  h += "WAVEfmt ";
  put32(16);
  put16(3);
  put16(2);
  put32(44100);
  put32(352800);
  put16(8);
  put16(32);
  h += "data";
  put32(8 * frames);
  return h;
}

class SignalTaps : public testing::Test {
 protected:
  // May be called again within a test: that begins a new recording into the same folder.
  void startTaps(std::optional<trace::BeatWindow> beats = std::nullopt) {
    trace::start({trace::Mode::traceWithTaps, beats, folder.path()});
  }
  // Runs after a failed assertion too, so a recording left open by one test cannot reach the next.
  // Tests that stopped by themselves simply stop a second time here.
  void TearDown() override {
    trace::stop();
    trace::discard();
    // One test lowers the limit to 150 frames; without this line later tests in the same process
    // would have their taps cut there.
    trace::detail::setTapFrameLimit(trace::kMaxTapFrames);
  }
  trace_test::TestFolder folder;
};

// The block begins 100 frames ahead of the window, so 441 - 100 = 341 frames belong in the file,
// which makes 44 + 341 * 8 = 2772 bytes.
TEST_F(SignalTaps, ABlockStartingBeforeTheWindowIsWrittenFromTheWindowStart) {
  startTaps();
  trace::setSynthWindow(10.0, 20.0, 0.0);
  const Block block(441, 0.0f);
  const auto result = trace::tapAtSynthTime("out", 10.0 - 100.0 / 44100.0, block.left.data(), block.right.data(), 441, 1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->fileName, "out.wav");
  // The result reports where the block itself starts relative to the window, hence a negative
  // number, and not the first frame that was written.
  EXPECT_EQ(result->firstFrame, -100);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "out.wav"));  // moved into place at stop
  trace::stop();

  const std::string wav = readBytes(folder.path() / "out.wav");
  ASSERT_EQ(wav.size(), 2772u);
  EXPECT_EQ(wav.substr(0, 44), header(341));
  const auto frames = framesOf(wav);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    // Frame 0 of the file is frame 100 of the block, the first one inside the window.
    ASSERT_EQ(frames[k].first, static_cast<float>(k + 100)) << k;
    ASSERT_EQ(frames[k].second, -static_cast<float>(k + 100)) << k;
  }

  trace::writeTapIndex();
  EXPECT_EQ(readBytes(folder.path() / "index.json"),
            "{\"sampleRate\":44100,\"window\":{\"fromSynthTime\":10,\"toSynthTime\":20,\"fromMixTime\":0},\"taps\":[\n"
            "{\"tap\":\"out\",\"file\":\"out.wav\",\"frames\":341,\"firstFrameSynthTime\":10,\"firstFrameMixTime\":0}\n"
            "]}\n");
  // The exact listing also shows that no temporary file stays behind after the stop and the index
  // write.
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"index.json", "out.wav"}));
}

// Each case plays its steps into one recording of tap "t" and inspects the file after the stop.
// Window frames run from 0 to 99; frame 100 is already outside.
TEST_F(SignalTaps, SynthTimeBlocksAgainstTheWindow) {
  // A window of 100 frames from synth time 1; blocks given by their first window frame.
  struct Step {
    std::int64_t at;
    std::int64_t frames;
    bool returned;
    // The file is read once per case, so just the value of the last step is compared; the earlier
    // ones show how the length grows.
    std::int64_t fileFramesAfter;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the overlap case the second block covers 10 to 29, of which 10 to 19 are in the file
  // already, so 20 + 10 = 30 frames result. In the last case the first block fills 0 to 89 with
  // silence and writes 90 to 99. The block at 110 gives no result, while the one at 95 does,
  // although it adds nothing: it lies inside the window.
  const std::vector<Case> cases = {
      {"ends before the window", {{-10, 10, false, 0}}},
      {"starts at the window end", {{100, 10, false, 0}}},
      {"ends at the window start", {{-5, 5, false, 0}}},
      {"overlapping blocks are not written twice", {{0, 20, true, 20}, {10, 20, true, 30}}},
      {"a gap is filled with silence", {{0, 10, true, 10}, {30, 10, true, 40}}},
      {"the window end cuts", {{90, 20, true, 100}, {110, 5, false, 100}, {95, 5, true, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one file name, so a file from an earlier case must not be taken for the
    // result of this one.
    std::filesystem::remove(folder.path() / "t.wav");
    startTaps(trace::BeatWindow{4, 8});
    EXPECT_FALSE(trace::tapAtSynthTime("t", 1.0, nullptr, nullptr, 0, 1));  // no synth window yet
    trace::setSynthWindow(1.0, 1.0 + 100.0 / 44100.0, 3.0);
    for (const Step& step : c.steps) {
      // Adding the start makes the sample at window frame k equal to 1000 + k whichever block
      // brings it. The lowest start is -10, so no block sample is 0 and a zero in the file can
      // only be silence.
      const Block block(step.frames, static_cast<float>(step.at) + 1000.0f);
      const auto result = trace::tapAtSynthTime("t", 1.0 + static_cast<double>(step.at) / 44100.0, block.left.data(),
                                                block.right.data(), step.frames, 1);
      EXPECT_EQ(result.has_value(), step.returned) << step.at;
      if (result) {
        // Holds for blocks that are partly or wholly written already: the number follows the
        // block's time, not the length of the file.
        EXPECT_EQ(result->firstFrame, step.at);
      }
    }
    trace::stop();
    const std::int64_t expected = c.steps.back().fileFramesAfter;
    if (expected == 0) {
      EXPECT_FALSE(std::filesystem::exists(folder.path() / "t.wav"));
      // A tap that got no frame inside the window creates no file, so there is nothing to read.
      continue;
    }
    const std::string wav = readBytes(folder.path() / "t.wav");
    EXPECT_EQ(wav.substr(0, 44), header(static_cast<std::uint32_t>(expected)));
    const auto frames = framesOf(wav);
    ASSERT_EQ(static_cast<std::int64_t>(frames.size()), expected);
    // Frame k of the file is frame k of the window: a written frame carries 1000 + k, silence 0.
    for (std::size_t k = 0; k < frames.size(); ++k) {
      // Zeros are passed over here, so this loop alone would accept silence in the wrong place;
      // the gap case gets its own check below.
      if (frames[k].first != 0.0f) {
        ASSERT_EQ(frames[k].first, 1000.0f + static_cast<float>(k)) << k;
      }
    }
    if (std::string(c.name) == "a gap is filled with silence") {
      for (std::size_t k = 10; k < 30; ++k) EXPECT_EQ(frames[k], std::make_pair(0.0f, 0.0f));
      EXPECT_EQ(frames[30].first, 1030.0f);
    }
  }
}

// Without a time, blocks are appended in call order: 3 frames, then 2, so the second starts at
// frame 3. The origin given with the second block is dropped, and the index keeps "deck a, beat
// 3". The index also keeps the tap name with its space, while the file name has an underscore.
TEST_F(SignalTaps, OriginTapsKeepTheirFirstOriginAndInterleaveByStride) {
  startTaps();
  // An interleaved block: stride 2, right pointer one after the left.
  const std::vector<float> interleaved = {1, -1, 2, -2, 3, -3};
  // With stride 2 the left channel reads elements 0, 2 and 4 and the right one, starting one
  // later, reads 1, 3 and 5.
  auto first = trace::tapByOrigin("feed a", "deck a, beat 3", interleaved.data(), interleaved.data() + 1, 3, 2);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->fileName, "feed_a.wav");
  EXPECT_EQ(first->firstFrame, 0);
  const Block block(2, 4.0f);
  auto second = trace::tapByOrigin("feed a", "another origin", block.left.data(), block.right.data(), 2, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->firstFrame, 3);
  trace::stop();
  const auto frames = framesOf(readBytes(folder.path() / "feed_a.wav"));
  EXPECT_EQ(frames, (std::vector<std::pair<float, float>>{{1, -1}, {2, -2}, {3, -3}, {4, -4}, {5, -5}}));
  trace::writeTapIndex();
  const std::string index = readBytes(folder.path() / "index.json");
  EXPECT_NE(index.find("{\"tap\":\"feed a\",\"file\":\"feed_a.wav\",\"frames\":5,\"origin\":\"deck a, beat 3\"}"),
            std::string::npos)
      << index;
}

// Covers both layouts, since planar and interleaved input differ in stride. The second block
// continues the numbering at 10000, so frame k must hold k across the seam and through all 19000
// frames.
TEST_F(SignalTaps, BlocksLongerThanOneWritePieceAreWrittenWhole) {
  startTaps();
  const Block planar(10000, 0.0f);
  ASSERT_TRUE(trace::tapByOrigin("long block", "", planar.left.data(), planar.right.data(), 10000, 1));
  std::vector<float> interleaved;
  for (int i = 0; i < 9000; ++i) {
    interleaved.push_back(static_cast<float>(10000 + i));
    interleaved.push_back(-static_cast<float>(10000 + i));
  }
  ASSERT_TRUE(trace::tapByOrigin("long block", "", interleaved.data(), interleaved.data() + 1, 9000, 2));
  trace::stop();
  const auto frames = framesOf(readBytes(folder.path() / "long_block.wav"));
  ASSERT_EQ(frames.size(), 19000u);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    ASSERT_EQ(frames[k], std::make_pair(static_cast<float>(k), -static_cast<float>(k))) << k;
  }
}

TEST_F(SignalTaps, NamesThatMapToOneFileNameGetFilesOfTheirOwn) {
  EXPECT_EQ(trace::tapFileName("output before trim"), "output_before_trim.wav");
  EXPECT_EQ(trace::tapFileName("a b"), "a_b.wav");
  EXPECT_EQ(trace::tapFileName("a_b"), "a_b.wav");
  // Bytes are replaced, not characters: each accented letter is two bytes in UTF-8 and becomes two
  // underscores.
  EXPECT_EQ(trace::tapFileName("d\xC3\xA9j\xC3\xA0"), "d__j__.wav");
  startTaps();
  const Block block(4, 0.0f);
  // The plain mapping gives all three names the same file name, so the recording numbers them in
  // order of first use. The last call returns to the first tap, whose file then holds 4 + 1 = 5
  // frames.
  EXPECT_EQ(trace::tapByOrigin("a b", "", block.left.data(), block.right.data(), 4, 1)->fileName, "a_b.wav");
  EXPECT_EQ(trace::tapByOrigin("a_b", "", block.left.data(), block.right.data(), 2, 1)->fileName, "a_b-2.wav");
  EXPECT_EQ(trace::tapByOrigin("a?b", "", block.left.data(), block.right.data(), 1, 1)->fileName, "a_b-3.wav");
  EXPECT_EQ(trace::tapByOrigin("a b", "", block.left.data(), block.right.data(), 1, 1)->fileName, "a_b.wav");
  trace::stop();
  EXPECT_EQ(readBytes(folder.path() / "a_b.wav").size(), 44u + 5 * 8);
  EXPECT_EQ(readBytes(folder.path() / "a_b-2.wav").size(), 44u + 2 * 8);
  EXPECT_EQ(readBytes(folder.path() / "a_b-3.wav").size(), 44u + 1 * 8);
}

TEST_F(SignalTaps, AFullTapStopsWithAnExactHeader) {
  trace::detail::setTapFrameLimit(150);
  startTaps();
  const Block block(100, 0.0f);
  EXPECT_TRUE(trace::tapByOrigin("long", "", block.left.data(), block.right.data(), 100, 1));
  // Only 50 of these 100 frames still fit under the limit of 150, yet the call returns a result.
  // The next call finds the tap full and returns none.
  EXPECT_TRUE(trace::tapByOrigin("long", "", block.left.data(), block.right.data(), 100, 1));
  EXPECT_FALSE(trace::tapByOrigin("long", "", block.left.data(), block.right.data(), 100, 1));
  trace::stop();
  const std::string wav = readBytes(folder.path() / "long.wav");
  EXPECT_EQ(wav.size(), 44u + 150 * 8);
  EXPECT_EQ(wav.substr(0, 44), header(150));
}

// The size limit of 848 bytes ends in the middle of frame 100. The first call still returns a
// result, the second none, and the finished file is cut back to whole frames: 44 + 100 * 8 = 844
// bytes, with header and index both saying 100.
TEST_F(SignalTaps, AFailedWriteStopsTheTapAtTheFramesInTheFile) {
  startTaps();
  const Block block(300, 0.0f);
  {
    // Room for the header, 100 frames and half of the next one.
    trace_test::FileSizeLimit limit(44 + 100 * 8 + 4);
    EXPECT_TRUE(trace::tapByOrigin("cut", "", block.left.data(), block.right.data(), 300, 1));
    EXPECT_FALSE(trace::tapByOrigin("cut", "", block.left.data(), block.right.data(), 300, 1));
  }
  trace::writeTapIndex();
  trace::stop();
  const std::string wav = readBytes(folder.path() / "cut.wav");
  EXPECT_EQ(wav.size(), 44u + 100 * 8);
  EXPECT_EQ(wav.substr(0, 44), header(100));
  EXPECT_EQ(framesOf(wav).back(), std::make_pair(99.0f, -99.0f));
  EXPECT_NE(readBytes(folder.path() / "index.json").find("\"frames\":100,"), std::string::npos);
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"cut.wav", "index.json"}));
}

// The new index must replace the old one only once it is complete. The failed attempt leaves the
// old text in place and no partial file beside it, and a second attempt without the limit
// succeeds. No synth window was set, so its times appear as 0 next to the beats.
TEST_F(SignalTaps, AnIndexThatCannotBeWrittenThrowsAndKeepsTheOldOne) {
  startTaps(trace::BeatWindow{1.5, 9});
  trace_test::writeBytes(folder.path() / "index.json", "old");
  {
    trace_test::FileSizeLimit limit(10);
    try {
      trace::writeTapIndex();
      FAIL() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), "cannot write the trace to " + (folder.path() / "index.json").string());
    }
  }
  EXPECT_EQ(readBytes(folder.path() / "index.json"), "old");
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"index.json"});
  trace::writeTapIndex();
  EXPECT_EQ(readBytes(folder.path() / "index.json"),
            "{\"sampleRate\":44100,\"window\":{\"fromBeat\":1.5,\"toBeat\":9,\"fromSynthTime\":0,\"toSynthTime\":0,"
            "\"fromMixTime\":0},\"taps\":[\n\n]}\n");
}

TEST_F(SignalTaps, NothingIsTappedWithoutATapRecording) {
  const Block block(10, 0.0f);
  trace::start({trace::Mode::trace, std::nullopt, folder.path()});
  // Time 0 lies inside this window, so the missing result below comes from the recording mode and
  // not from the window.
  trace::setSynthWindow(0, 1, 0);
  EXPECT_FALSE(trace::tapAtSynthTime("x", 0.0, block.left.data(), block.right.data(), 10, 1));
  EXPECT_FALSE(trace::tapByOrigin("x", "", block.left.data(), block.right.data(), 10, 1));
  trace::start({trace::Mode::traceWithTaps, std::nullopt, {}});
  EXPECT_FALSE(trace::tapByOrigin("x", "", block.left.data(), block.right.data(), 10, 1));
  trace::writeTapIndex();  // no tap directory: nothing to write
  startTaps();
  EXPECT_TRUE(trace::tapByOrigin("x", "", block.left.data(), block.right.data(), 10, 1));
  trace::stop();
  EXPECT_FALSE(trace::tapByOrigin("x", "", block.left.data(), block.right.data(), 10, 1));
  // The listing shows as well that the index call made without a tap directory put nothing here.
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"x.wav"});
}

TEST_F(SignalTaps, ANewRecordingClosesThePreviousTaps) {
  startTaps();
  const Block block(10, 0.0f);
  trace::tapByOrigin("first", "", block.left.data(), block.right.data(), 10, 1);
  startTaps();  // a restart without a stop
  // The file is read with no stop in between, so starting again must itself have completed the
  // header and moved the file into place.
  EXPECT_EQ(readBytes(folder.path() / "first.wav").substr(0, 44), header(10));
  trace::writeTapIndex();
  EXPECT_EQ(readBytes(folder.path() / "index.json").find("first"), std::string::npos);
}

TEST(StereoLevels, RmsOverBothChannelsAndThePeak) {
  const std::vector<float> interleaved = {0.5f, -1.0f, 0.5f, 1.0f};
  const auto levels = trace::stereoLevels(interleaved.data(), interleaved.data() + 1, 2, 2);
  // The squares of all four samples are averaged together: 2.5 / 4 = 0.625, whose root is about
  // 0.79. The peak is a magnitude, so -1 and 1 count alike.
  EXPECT_DOUBLE_EQ(levels.rms, std::sqrt((0.25 + 1 + 0.25 + 1) / 4));
  EXPECT_EQ(levels.peak, 1.0);
  // Zero frames must give zeros instead of a division by zero, and the null pointers must not be
  // read.
  const auto none = trace::stereoLevels(nullptr, nullptr, 0, 1);
  EXPECT_EQ(none.rms, 0.0);
  EXPECT_EQ(none.peak, 0.0);
}

}  // namespace
