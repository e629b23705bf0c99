// Decoded audio: real FFmpeg on files made here by the ffmpeg program, samples handed over in
// memory, and the buffer's once-only mono mix and derived objects.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "analysis/audio/audio_loader.h"
#include "analysis/ipc/exception.h"

namespace audio = tessaro::inference::audio;
using tessaro::inference::AudioLoadError;

namespace {

// Gives each test a folder named after the process and the test, so that runs side by side do not
// share files, and removes it afterwards. The files come from the ffmpeg program, which has to be
// on the PATH.
class AudioLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("tso-analysis-audio-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // A sine of `seconds` made by the ffmpeg program with the given output arguments.
  std::string generate(const std::string& file, const std::string& arguments, double seconds = 0.5) {
    const std::string path = (folder_ / file).string();
    // The arguments stand after the input and therefore act on the output. The source runs at
    // 48000 Hz, so decoding to 44100 Hz also resamples. The path stands in single quotes and may
    // not contain one.
    const std::string command = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=48000:duration=" +
                                std::to_string(seconds) + "' " + arguments + " '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }

  // Turns the outcome into one string, "CODE: message" or "decoded", so that a test can compare
  // prefixes. Exceptions other than AudioLoadError pass through and fail the test. The default
  // limit of 21600 s is 6 hours.
  std::string codeOf(const std::string& path, double maxSeconds = 21600.0) {
    audio::AudioDecodeOptions options;
    options.maxDurationSeconds = maxSeconds;
    try {
      audio::decodeAudioFile(path, options);
    } catch (const AudioLoadError& error) {
      return error.code() + ": " + error.what();
    }
    return "decoded";
  }

  std::filesystem::path folder_;
};

TEST_F(AudioLoader, DecodesAtTheTargetRateWithTheFilesChannelsOrMono) {
  const std::string path = generate("tone.flac", "-ac 2 -c:a flac");
  audio::AudioDecodeOptions options;
  std::vector<float> fractions;
  options.progress = [&](float fraction) { fractions.push_back(fraction); };
  const audio::AudioBuffer stereo = audio::decodeAudioFile(path, options);
  EXPECT_EQ(stereo.sampleRate, 44100);
  EXPECT_EQ(stereo.channels(), 2);
  // 0.5 s at 44100 Hz are 22050 frames. The margin of 64 allows for the few frames that resampling
  // may add or lose at the ends.
  EXPECT_NEAR(stereo.frames(), 22050, 64);
  ASSERT_FALSE(fractions.empty());
  // The last report has to be exactly 1, and none may be lower than the one before it.
  EXPECT_EQ(fractions.back(), 1.0f);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << ::testing::PrintToString(fractions);
  float peak = 0.0f;
  for (const float sample : stereo.channel(1)) peak = std::max(peak, std::fabs(sample));
  // ffmpeg's sine source is at 1/8 of full scale, spread over two channels at -3 dB.
  EXPECT_NEAR(peak, 0.125f / std::sqrt(2.0f), 0.005f);

  options.mono = true;
  options.targetRate = 22050;
  // The callback holds a reference to `fractions`; without one the decoder must run all the same.
  options.progress = nullptr;
  const audio::AudioBuffer mono = audio::decodeAudioFile(path, options);
  EXPECT_EQ(mono.channels(), 1);
  EXPECT_NEAR(mono.frames(), 11025, 64);
}

TEST_F(AudioLoader, EachFailureHasItsCode) {
  const std::string empty = (folder_ / "empty.mp3").string();
  std::ofstream{empty};
  const std::string noise = (folder_ / "noise.wav").string();
  std::ofstream(noise) << std::string(4096, '\x5a');
  const std::string videoOnly = (folder_ / "still.png").string();
  const std::string command = "ffmpeg -v error -y -f lavfi -i color=c=red:s=16x16 -frames:v 1 '" + videoOnly + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const struct {
    std::string path;
    std::string codePrefix;
  } cases[] = {
      {(folder_ / "missing.flac").string(), "FILE_NOT_FOUND: "},
      {(folder_ / "missing" / "x.flac").string(), "FILE_NOT_FOUND: "},
      {empty, "FILE_EMPTY: "},
      {noise, "FORMAT_UNRECOGNIZED: "},
      {videoOnly, "FORMAT_UNRECOGNIZED: "},  // no image demuxer is allowed for audio
      {folder_.string(), "FILE_OPEN_FAILED: "},
  };
  // rfind from position 0 is a test for a prefix. The message after the code is left open, since
  // it may hold a path or a library's own text.
  for (const auto& c : cases) EXPECT_EQ(codeOf(c.path).rfind(c.codePrefix, 0), 0u) << c.path << " " << codeOf(c.path);

  const std::string tone = generate("long.wav", "-c:a pcm_s16le", 3.0);
  // The same 3 s file passes under 120 s and fails under 1 s, so the limit alone decides.
  EXPECT_EQ(codeOf(tone, 120.0), "decoded");
  EXPECT_EQ(codeOf(tone, 1.0).rfind("AUDIO_TOO_LONG: Audio is longer than the ", 0), 0u) << codeOf(tone, 1.0);
}

// A FIFO nobody writes to where an audio file is expected gives an error instead of holding the decode.
TEST_F(AudioLoader, AFifoIsRefusedPromptly) {
  const std::string pipe = (folder_ / "pipe.flac").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits until somebody opens it for writing, so the decode
  // runs on a thread of its own and the test can give up waiting.
  auto code = std::async(std::launch::async, [&] { return codeOf(pipe); });
  if (code.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Lets a blocked open return, so that the test ends.
    const int writer = ::open(pipe.c_str(), O_WRONLY);
    // Closing the writer gives the reader an end of file. Without this step the test would hang,
    // as both get() and the future's destructor wait for the thread.
    if (writer >= 0) ::close(writer);
    ADD_FAILURE() << "the FIFO blocked the decode";
  }
  EXPECT_EQ(code.get().rfind("FILE_OPEN_FAILED: ", 0), 0u);
}

TEST(AudioSamples, ConvertsInterleavedSamplesAndRefusesBadInput) {
  const std::vector<float> interleaved = {0.1f, 0.3f, -0.2f, -0.4f, 0.5f, 0.7f, 0.0f, 0.2f};
  audio::AudioDecodeOptions options;
  // The samples alternate between left and right, so channel 0 is every second value. Rate and
  // channel count already fit, and the values must come through unchanged.
  const audio::AudioBuffer same = audio::loadAudioFromSamples(interleaved.data(), 4, 2, 44100, options);
  ASSERT_EQ(same.channels(), 2);
  EXPECT_EQ(std::vector<float>(same.channel(0).begin(), same.channel(0).end()),
            (std::vector<float>{0.1f, -0.2f, 0.5f, 0.0f}));
  options.mono = true;
  const audio::AudioBuffer mono = audio::loadAudioFromSamples(interleaved.data(), 4, 2, 44100, options);
  ASSERT_EQ(mono.channels(), 1);
  // Mono is the mean of the channels: (-0.2 - 0.4) / 2 = -0.3.
  EXPECT_FLOAT_EQ(mono.channel(0)[1], -0.3f);

  // One second of stereo: the frame count passed below is 48000, not the 96000 values.
  std::vector<float> second(48000 * 2, 0.25f);
  options.mono = false;
  const audio::AudioBuffer resampled = audio::loadAudioFromSamples(second.data(), 48000, 2, 48000, options);
  EXPECT_EQ(resampled.sampleRate, 44100);
  EXPECT_NEAR(resampled.frames(), 44100, 64);

  const float one = 0.0f;
  // Each case has one bad argument and is otherwise valid, so each check is tried by itself. The
  // cast gives all the tuples one type, which the list in the loop needs.
  for (const auto& [samples, frames, channels, rate] :
       {std::tuple{(const float*)nullptr, 1, 1, 44100}, std::tuple{&one, 0, 1, 44100}, std::tuple{&one, 1, 0, 44100},
        std::tuple{&one, 1, 1, 0}}) {
    try {
      audio::loadAudioFromSamples(samples, frames, channels, rate, options);
      ADD_FAILURE() << "accepted";
    } catch (const AudioLoadError& error) {
      EXPECT_STREQ(error.what(), "loadAudioFromSamples: invalid input");
    }
  }
  // Rates no conversion should be asked for are refused before anything is converted.
  for (const std::int32_t rate : {7999, 384001, 1000000000}) {
    try {
      audio::loadAudioFromSamples(second.data(), 48000, 2, rate, options);
      ADD_FAILURE() << "accepted " << rate;
    } catch (const AudioLoadError& error) {
      EXPECT_EQ(std::string(error.what()), "loadAudioFromSamples: a sample rate of " + std::to_string(rate) +
                                               " Hz is outside 8000..384000");
    }
  }
  EXPECT_EQ(audio::loadAudioFromSamples(second.data(), 48000, 2, 8000, options).sampleRate, 44100);
}

TEST(AudioBufferShared, MonoAndDerivedObjectsAreComputedOnce) {
  const std::vector<float> planar = {1.0f, 2.0f, 3.0f, 3.0f, 4.0f, 5.0f};
  // The data holds all of channel 0 and then all of channel 1, so the mono mix is (1 + 3) / 2 = 2,
  // then 3 and 4. A view does not own its samples, so `planar` has to outlive it.
  const audio::AudioBuffer view = audio::AudioBuffer::view(planar.data(), 3, 2, 8000);
  EXPECT_TRUE(view.isView());
  EXPECT_DOUBLE_EQ(view.durationSeconds(), 3.0 / 8000);
  std::atomic<int> computed{0};
  std::vector<std::thread> threads;
  // The four threads race for the first use. Whichever comes first computes the object and the
  // others must get the same value, so the counter stays at 1. It is read only after all the
  // threads have joined.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      EXPECT_EQ(std::vector<float>(view.mono().begin(), view.mono().end()), (std::vector<float>{2.0f, 3.0f, 4.0f}));
      const auto [object, here] = view.derived<int>("feature", [&] {
        ++computed;
        return std::make_shared<int>(42);
      });
      EXPECT_EQ(*object, 42);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(computed.load(), 1);

  audio::AudioBuffer owned({{1.0f, 3.0f}, {3.0f, 5.0f}}, 44100);
  // This replaces the two channels of the buffer itself with their mean, (3 + 5) / 2 = 4 for the
  // second sample.
  owned.collapseToMono();
  ASSERT_EQ(owned.channels(), 1);
  EXPECT_EQ(owned.channel(0)[1], 4.0f);
}

}  // namespace
