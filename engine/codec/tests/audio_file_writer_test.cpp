/*
 * Writes computed tones through AudioFileWriter and judges the files with the ffprobe and ffmpeg
 * programs. tone() yields both the input and, called again, the expected samples, so no reference
 * audio is stored. writeFile() makes the calls in the order the writer needs: open, write, drain,
 * close. Other tests provoke refusals and compare the error texts. The full-disk case spans two
 * tests: a parent starts this executable again under a file-size limit, and the child answers
 * through its exit code and a marker file.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/codec/ffmpeg/audio_file_writer.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "platform/os/processes/child_process.h"

namespace tessaro::audio_engine::codec {
namespace {

using testing::TempFolder;
using Format = AudioFileWriter::Format;
namespace fs = std::filesystem;

// Planes are indexed [channel][frame]. Each channel has its own pitch (440 Hz, then 660 Hz), so
// swapped or duplicated channels show up as differences. `offset` keeps the phase across blocks:
// tone(4410, 2, 4410) equals the second half of tone(8820, 2). The divisor stays 44100 whatever
// the file's rate.
std::vector<std::vector<float>> tone(int frames, int channels, int offset = 0) {
  std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames)));
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < frames; ++i) {
      planes[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
          0.5f * static_cast<float>(std::sin(2 * M_PI * (440.0 + 220 * c) * (i + offset) / 44100.0));
    }
  }
  return planes;
}

// Writes frames in blocks of 4410 and closes; false on any failure.
bool writeFile(const fs::path& path, Format format, AudioFileWriter::Settings settings, int frames) {
  AudioFileWriter writer(path.string(), format, settings);
  if (!writer.open()) return false;
  for (int done = 0; done < frames; done += 4410) {
    // 22050 frames go out as five full blocks; 5000 would go out as 4410 and then 590.
    if (!writer.write(tone(std::min(4410, frames - done), settings.channels, done))) return false;
  }
  return writer.drain() && writer.close();
}

// ffprobe prints sample_rate and bit_rate as JSON strings but channels as a number, which is why
// the tests convert the first two and not the last.
nlohmann::json streamOf(const fs::path& path) {
  return testing::ffprobe({"-show_entries", "stream=codec_name,sample_rate,channels,sample_fmt,bits_per_raw_sample,"
                           "bits_per_sample,bit_rate,profile:format=format_name,bit_rate",
                           path.string()});
}

struct RoundTrip {
  const char* file;
  Format format;
  AudioFileWriter::Settings settings;
  const char* codec;
  const char* sampleFormat;
  double tolerance;  // largest difference of the decoded samples; negative: compare lengths only
};

class WriterRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(WriterRoundTrip, WritesWhatFfprobeAndFfmpegReadBack) {
  TempFolder folder;
  const RoundTrip& c = GetParam();
  const fs::path path = folder.file(c.file);
  const int frames = 22050;
  ASSERT_TRUE(writeFile(path, c.format, c.settings, frames));
  const nlohmann::json probe = streamOf(path);
  const auto& stream = probe["streams"][0];
  EXPECT_EQ(stream["codec_name"], c.codec);
  EXPECT_EQ(stream["sample_fmt"], c.sampleFormat);
  EXPECT_EQ(stream["sample_rate"], std::to_string(c.settings.rate));
  EXPECT_EQ(stream["channels"], c.settings.channels);
  const std::vector<float> decoded = testing::ffmpegDecode(path);
  const auto channels = static_cast<std::size_t>(c.settings.channels);
  const auto expected = tone(frames, c.settings.channels);
  if (c.tolerance < 0) {
    // Lossy files hold whole encoder frames; ADTS has no way to mark the encoder's priming, and
    // FFmpeg reads Vorbis files from its libvorbis encoder 128 frames short (its own CLI too).
    EXPECT_GE(decoded.size() / channels, static_cast<std::size_t>(frames - 128)) << c.file;
    EXPECT_LE(decoded.size() / channels, static_cast<std::size_t>(frames + 2048)) << c.file;
    return;
  }
  // ASSERT, because the loop below indexes `decoded` up to this size.
  ASSERT_EQ(decoded.size(), frames * channels) << c.file;
  double worst = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i) {
    // Decoded samples are interleaved and the tone is planar: for stereo, frame 3 of channel 1 is
    // decoded[7] against expected[1][3].
    for (std::size_t ch = 0; ch < channels; ++ch) worst = std::max(worst, double(std::fabs(decoded[i * channels + ch] - expected[ch][i])));
  }
  EXPECT_LE(worst, c.tolerance) << c.file;
}

// Tolerances follow the sample format: one 16-bit step is 1/32768, 1e-6 is about eight 24-bit
// steps, and 32-bit float must come back exactly. ffprobe reports 24-bit samples as s32, since
// FFmpeg has no 24-bit sample format.
INSTANTIATE_TEST_SUITE_P(
    Formats, WriterRoundTrip,
    ::testing::Values(RoundTrip{"s16.wav", Format::wav, {44100, 2, 0, -1, false, 16}, "pcm_s16le", "s16", 1.0 / 32768},
                      RoundTrip{"s16-from-8.wav", Format::wav, {44100, 1, 0, -1, false, 8}, "pcm_s16le", "s16", 1.0 / 32768},
                      RoundTrip{"s24.wav", Format::wav, {44100, 2, 0, -1, false, 24}, "pcm_s24le", "s32", 1e-6},
                      RoundTrip{"f32.wav", Format::wav, {48000, 2, 0, -1, false, 32}, "pcm_f32le", "flt", 0},
                      RoundTrip{"s16.flac", Format::flac, {44100, 2, 0, -1, false, 16}, "flac", "s16", 1.0 / 32768},
                      RoundTrip{"s24.flac", Format::flac, {44100, 2, 0, -1, false, 24}, "flac", "s32", 1e-6},
                      RoundTrip{"cbr.mp3", Format::mp3, {44100, 2, 192, -1, false, 16}, "mp3", "fltp", -1},
                      RoundTrip{"vbr.mp3", Format::mp3, {44100, 1, 0, 2, true, 16}, "mp3", "fltp", -1},
                      RoundTrip{"lc.aac", Format::adts, {44100, 2, 0, -1, false, 16}, "aac", "fltp", -1},
                      RoundTrip{"q5.ogg", Format::ogg, {44100, 2, 0, -1, false, 16}, "vorbis", "fltp", -1}),
    [](const auto& info) {
      // GoogleTest takes letters, digits and underscores in these names, so "s16-from-8.wav"
      // becomes "s16_from_8_wav".
      std::string name = info.param.file;
      std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
      return name;
    });

TEST(AudioFileWriter, UsesTheFormatsBitRates) {
  TempFolder folder;
  const auto bitRate = [&](const char* file, Format format, AudioFileWriter::Settings settings) {
    const fs::path path = folder.file(file);
    // EXPECT rather than ASSERT: a fatal assertion needs a function returning void, and this
    // lambda returns the rate.
    EXPECT_TRUE(writeFile(path, format, settings, 44100));
    return std::stoi(streamOf(path)["streams"][0]["bit_rate"].get<std::string>());
  };
  EXPECT_EQ(bitRate("default.mp3", Format::mp3, {44100, 2, 0, -1, false, 16}), 320000);
  EXPECT_EQ(bitRate("192.mp3", Format::mp3, {44100, 2, 192, -1, false, 16}), 192000);
  const fs::path aac = folder.file("profile.aac");
  ASSERT_TRUE(writeFile(aac, Format::adts, {44100, 2, 0, -1, false, 16}, 44100));
  EXPECT_EQ(streamOf(aac)["streams"][0]["profile"], "LC");
  const nlohmann::json packets = testing::ffprobe({"-show_entries", "packet=duration_time", aac.string()});
  // An AAC-LC packet holds 1024 samples. ffprobe prints 1024 / 44100 s as 0.023220, which times
  // 44100 gives 1024.002, hence the small tolerance.
  EXPECT_NEAR(std::stod(packets["packets"][3]["duration_time"].get<std::string>()) * 44100, 1024, 0.01);
}

TEST(AudioFileWriter, ChecksItsUse) {
  TempFolder folder;
  // EXPECT_THROW checks just the type, so the inner handler compares the text and rethrows for the
  // macro to see.
  EXPECT_THROW(
      {
        try {
          AudioFileWriter writer(folder.file("x.wav").string(), Format::wav, {44100, 3, 0, -1, false, 16});
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "The encoder writes mono or stereo, not 3 channels");
          throw;
        }
      },
      std::runtime_error);
  AudioFileWriter writer(folder.file("x.wav").string(), Format::wav, {44100, 2, 0, -1, false, 16});
  EXPECT_FALSE(writer.write(tone(10, 2)));
  EXPECT_EQ(writer.lastError(), "File is not open");
  EXPECT_TRUE(writer.drain());
  ASSERT_TRUE(writer.open());
  EXPECT_FALSE(writer.open());
  EXPECT_EQ(writer.lastError(), "File is already open");
  EXPECT_FALSE(writer.write(tone(10, 1)));
  EXPECT_EQ(writer.lastError(), "Expected 2 channels, got 1");
  auto uneven = tone(100, 2);
  uneven[1].resize(99);
  EXPECT_FALSE(writer.write(uneven));
  EXPECT_EQ(writer.lastError(), "Channels of different lengths");
  // One plane was refused, but three are accepted for a stereo file: the configured count is a
  // minimum. This also shows that the refused calls before it left the writer usable.
  EXPECT_TRUE(writer.write(tone(100, 3)));
  EXPECT_TRUE(writer.close());
  // Misuse is reported through lastError() and must not count as an I/O error.
  EXPECT_TRUE(writer.ioError().empty());
  EXPECT_FALSE(writer.write(tone(10, 2)));

  AudioFileWriter neverOpened(folder.file("never.wav").string(), Format::wav, {44100, 2, 0, -1, false, 16});
  // Construction alone creates no file, and closing a writer that was not opened succeeds.
  EXPECT_TRUE(neverOpened.close());
  EXPECT_FALSE(fs::exists(folder.file("never.wav")));
}

TEST(AudioFileWriter, OpensLocalFilesOnly) {
  TempFolder folder;
  AudioFileWriter writer("http://127.0.0.1:9/x.wav", Format::wav, {44100, 2, 0, -1, false, 16});
  EXPECT_FALSE(writer.open());
  // rfind(prefix, 0) == 0 means "starts with"; the reason after the colon is left open.
  EXPECT_EQ(writer.lastError().rfind("Failed to open output file 'http://127.0.0.1:9/x.wav': ", 0), 0u);
  AudioFileWriter missingFolder(folder.file("no/such/folder.wav").string(), Format::wav, {44100, 2, 0, -1, false, 16});
  EXPECT_FALSE(missingFolder.open());
}

TEST(AudioFileWriter, AnAacFileGivenShortBlocksEncodesThemAllOnDrain) {
  TempFolder folder;
  const fs::path path = folder.file("short.aac");
  AudioFileWriter writer(path.string(), Format::adts, {44100, 2, 0, -1, false, 16});
  ASSERT_TRUE(writer.open());
  // 1000 frames do not fill an AAC frame of 1024, so the encoder's input has to be gathered across
  // calls. Of the 2500 in total, 452 remain after two full frames and depend on drain().
  ASSERT_TRUE(writer.write(tone(1000, 2)));
  ASSERT_TRUE(writer.write(tone(1500, 2, 1000)));
  ASSERT_TRUE(writer.drain());
  ASSERT_TRUE(writer.close());
  const nlohmann::json packets = testing::ffprobe({"-show_entries", "packet=duration_time", path.string()});
  double seconds = 0;
  for (const auto& packet : packets["packets"]) seconds += std::stod(packet["duration_time"].get<std::string>());
  const auto total = static_cast<std::int64_t>(std::lround(seconds * 44100));
  // Three packets make 3072 samples and one more of priming 4096; both lie between 2500 and 4548.
  EXPECT_GE(total, 2500);
  EXPECT_LE(total, 2500 + 2048);
}

// Runs in a child process whose file-size limit stands in for a full disk (see below).
TEST(AudioFileWriterChild, WritesOntoAFullDisk) {
  const char* output = std::getenv("TSO_WRITER_CHILD_OUTPUT");
  if (output == nullptr) GTEST_SKIP() << "runs only as the child of AFullDiskFailsTheFileAndRemovesIt";
  // Beyond the limit a write fails with EFBIG instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::string format = std::getenv("TSO_WRITER_CHILD_FORMAT");
  AudioFileWriter writer(output, format == "mp3" ? Format::mp3 : Format::wav, {44100, 2, 0, -1, false, 16});
  ASSERT_TRUE(writer.open());
  bool accepted = true;
  // All 200 blocks would make about 3.5 MB of WAV, or 800 kB of MP3 at 320 kbit/s, far beyond the
  // parent's limit of 65536 bytes. Buffering may delay the error, so drain() gets the last chance
  // to report it.
  for (int block = 0; block < 200 && accepted; ++block) accepted = writer.write(tone(4410, 2, block * 4410));
  if (accepted) accepted = writer.drain();
  EXPECT_FALSE(accepted);
  EXPECT_EQ(writer.lastError(), writer.ioError());
  // close() still reports the failure that write() or drain() already returned, and the partial
  // file must be gone afterwards.
  EXPECT_FALSE(writer.close());
  EXPECT_EQ(writer.ioError().rfind("writing " + std::string(output) + ": File too large (code: ", 0), 0u)
      << writer.ioError();
  EXPECT_FALSE(fs::exists(output));
  // Proves to the parent that the body ran: a skipped test, or a filter that matches nothing, also
  // exits with 0.
  testing::writeBytes(std::string(output) + ".done", {1});
}

TEST(AudioFileWriter, AFullDiskFailsTheFileAndRemovesIt) {
  TempFolder folder;
  // Resolved here, because inside prlimit the same link would name prlimit.
  const fs::path self = fs::read_symlink("/proc/self/exe");
  for (const std::string format : {"wav", "mp3"}) {
    const fs::path output = folder.file("full." + format);
    platform::os::ChildProcessOptions options;
    options.executable = "/usr/bin/prlimit";
    // prlimit sets the limit on itself and then executes the test program, which inherits it.
    options.arguments = {"--fsize=65536", self.string(), "--gtest_filter=AudioFileWriterChild.WritesOntoAFullDisk"};
    options.environment = std::vector<std::string>{"TSO_WRITER_CHILD_OUTPUT=" + output.string(),
                                                   "TSO_WRITER_CHILD_FORMAT=" + format};
    EXPECT_EQ(platform::os::ChildProcess::spawn(options).wait().code, 0) << format;
    EXPECT_TRUE(fs::exists(output.string() + ".done")) << format;
    EXPECT_FALSE(fs::exists(output)) << format;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::codec
