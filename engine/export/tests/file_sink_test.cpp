/*
 * Drives a file sink against real files in a temporary folder and reads the results back with
 * ffprobe and ffmpeg, so the checks rest on what another decoder sees. A sink is built for a
 * target path, takes blocks of samples, and writes them under the temporary name that partialPath
 * gives until finish() moves the file onto the target. The format tests cover content and stream
 * properties. The others cover ownership of the two names: sinks dropped early, two exports of one
 * target, links, pipes and removed files under the temporary name, and a write failure forced in a
 * child process.
 */
#include "engine/export/sinks/file_sink.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/export/sinks/partial_path.h"
#include "platform/os/processes/child_process.h"

namespace tessaro::audio_engine::exporter {
namespace {

namespace fs = std::filesystem;
using codec::testing::TempFolder;

// Frames per block. As 16-bit stereo a block fills 2048 * 2 * 2 = 8192 bytes, which is what the
// size limit and the stale file further down are measured against.
constexpr std::size_t kFrames = 2048;

// A stereo pair of tones; with bits, each sample sits exactly on that bit depth's grid.
std::vector<float> toneBlock(std::size_t block, int bits = 0) {
  std::vector<float> samples(2 * kFrames);
  // For 16 bits the scale is 2^15 = 32768, so a rounded sample is a whole number of 1/32768 steps.
  // Peaks stay at 0.5, so even a 24-bit step fits a float's significand and the later cast to
  // float changes nothing.
  const double scale = bits > 0 ? std::ldexp(1.0, bits - 1) : 0.0;
  for (std::size_t i = 0; i < kFrames; ++i) {
    // Time runs on from block to block, so consecutive blocks join into one unbroken tone without
    // a jump at the seams.
    const double t = static_cast<double>(block * kFrames + i) / 44100.0;
    double left = 0.5 * std::sin(2 * M_PI * 440.0 * t);
    double right = 0.4 * std::sin(2 * M_PI * 660.0 * t);
    if (bits > 0) {
      left = std::round(left * scale) / scale;
      right = std::round(right * scale) / scale;
    }
    samples[2 * i] = static_cast<float>(left);
    samples[2 * i + 1] = static_cast<float>(right);
  }
  return samples;
}

// The opening shared by the failure texts checked here; each test appends the reason it expects.
std::string expectedDescription(const char* format, const fs::path& target) {
  return std::string("cannot write the ") + format + " file " + target.string() + ": ";
}

// Gives the text of the runtime_error the action throws, or an empty string when it throws
// nothing. An exception of another type is not caught and fails the test that called this.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

struct FormatRow {
  const char* file;
  // The path is left empty in the table, because the test body fills it in with a file inside its
  // own temporary folder.
  FileSinkOptions options;
  int gridBits;  // the signal's grid, 0 for none
  const char* codec;
  const char* sampleFormat;
  const char* rawBits;  // ffprobe's bits_per_raw_sample ("" for none)
  double tolerance;     // largest decoded difference; negative: lossy, lengths only
};

// googletest finds this overload through the row's namespace and prints the file name for a
// failing row instead of the struct's raw bytes.
void PrintTo(const FormatRow& row, std::ostream* out) { *out << row.file; }

class FileSinkFormats : public ::testing::TestWithParam<FormatRow> {};

TEST_P(FileSinkFormats, WritesOnlyTheTemporaryUntilTheFinishThenOnlyTheTarget) {
  const FormatRow& row = GetParam();
  TempFolder folder;
  FileSinkOptions options = row.options;
  options.path = folder.file(row.file);
  // 40 blocks make 81920 frames, about 1.86 s at 44100 Hz.
  constexpr std::size_t kBlocks = 40;
  std::vector<float> written;
  {
    FileSink sink(options, 44100);
    // The temporary name follows from the target path alone, which lets the other tests place
    // things under it before a sink exists.
    EXPECT_EQ(sink.temporaryPath(), partialPath(options.path));
    for (std::size_t n = 0; n < kBlocks; ++n) {
      const std::vector<float> block = toneBlock(n, row.gridBits);
      written.insert(written.end(), block.begin(), block.end());
      // Even blocks go in interleaved and odd ones as separate channels. Both must land in the
      // same order in one stream, since the decoded file is compared with `written` sample by
      // sample.
      if (n % 2 == 0) {
        sink.writeInterleaved(block.data(), kFrames);
      } else {
        std::vector<float> left(kFrames), right(kFrames);
        for (std::size_t i = 0; i < kFrames; ++i) {
          left[i] = block[2 * i];
          right[i] = block[2 * i + 1];
        }
        sink.setBeatTime(static_cast<double>(n));
        // The channel buffers die at the end of this branch, so the sink has to be done with the
        // pointers when the call returns.
        sink.writePlanar(left.data(), right.data(), kFrames);
      }
      // One accepted block is enough to check that the target name stays free while the export is
      // under way.
      if (n == 0) {
        EXPECT_TRUE(fs::exists(sink.temporaryPath()));
        EXPECT_FALSE(fs::exists(options.path));
      }
    }
    sink.finish();
    EXPECT_TRUE(sink.moved());
    EXPECT_FALSE(fs::exists(sink.temporaryPath()));
    // An assertion and not an expectation, because file_size throws on a missing file.
    ASSERT_TRUE(fs::exists(options.path));
    EXPECT_EQ(sink.outputBytes(), static_cast<std::int64_t>(fs::file_size(options.path)));
  }
  EXPECT_TRUE(fs::exists(options.path)) << "the destructor keeps a finished file";
  // Counts the entries of the folder: one means that nothing but the target was left behind, under
  // whatever name.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder.path()), fs::directory_iterator()).size(), 1u);

  const nlohmann::json probe = codec::testing::ffprobe(
      {"-show_entries", "stream=codec_name,sample_rate,channels,sample_fmt,bits_per_raw_sample,bit_rate:format=duration",
       options.path.string()});
  const auto& stream = probe["streams"][0];
  EXPECT_EQ(stream["codec_name"], row.codec);
  EXPECT_EQ(stream["sample_fmt"], row.sampleFormat);
  EXPECT_EQ(stream["sample_rate"], "44100");
  EXPECT_EQ(stream["channels"], 2);
  // An empty string in the row skips the check.
  if (*row.rawBits != 0) {
    EXPECT_EQ(stream["bits_per_raw_sample"], row.rawBits);
  }
  const double seconds = std::stod(probe["format"]["duration"].get<std::string>());
  const double expectedSeconds = static_cast<double>(kBlocks * kFrames) / 44100.0;

  const std::vector<float> decoded = codec::testing::ffmpegDecode(options.path);
  // Lossy audio cannot be compared by value, so these rows check the bit rate and the length only.
  // The row's bit rate is in kbit/s and ffprobe's in bit/s: 320 becomes "320000".
  if (row.tolerance < 0) {
    EXPECT_EQ(stream["bit_rate"], std::to_string(row.options.bitrate * 1000));
    EXPECT_NEAR(seconds, expectedSeconds, 0.1);
    // An encoder pads to whole MP3 frames of 1152 samples per channel; the margin is two such
    // frames in stereo, 4608 values.
    EXPECT_NEAR(static_cast<double>(decoded.size()), static_cast<double>(written.size()), 2.0 * 2 * 1152);
    return;
  }
  // The other rows get a millisecond, about 44 frames; the exact length is checked on the decoded
  // samples below.
  EXPECT_NEAR(seconds, expectedSeconds, 1e-3);
  if (row.options.format == 0) {
    // For 16 bits this is 44100 * 2 * 16 = 1411200 bit/s.
    EXPECT_EQ(stream["bit_rate"], std::to_string(44100 * 2 * row.options.bitDepth)) << "PCM at its full rate";
  }
  // Has to hold before the loop, which indexes both vectors by the decoded length.
  ASSERT_EQ(decoded.size(), written.size());
  double worst = 0.0;
  for (std::size_t i = 0; i < decoded.size(); ++i) worst = std::max(worst, double(std::fabs(decoded[i] - written[i])));
  EXPECT_LE(worst, row.tolerance) << row.file;
}

// The options read path, format, bit depth and bit rate, with format 0 for WAV, 1 for FLAC and 2
// for MP3. The WAV rows use a free signal, so they allow one 16-bit step or half a 24-bit step.
// The FLAC rows put the signal on the file's own grid first and can therefore ask for a difference
// of exactly 0.
INSTANTIATE_TEST_SUITE_P(
    Formats, FileSinkFormats,
    ::testing::Values(FormatRow{"s16.wav", {{}, 0, 16, 320}, 0, "pcm_s16le", "s16", "", 1.0 / 32768},
                      FormatRow{"s24.wav", {{}, 0, 24, 320}, 0, "pcm_s24le", "s32", "24", 0.5 / 8388608},
                      FormatRow{"s16.flac", {{}, 1, 16, 320}, 16, "flac", "s16", "16", 0.0},
                      FormatRow{"s24.flac", {{}, 1, 24, 320}, 24, "flac", "s32", "24", 0.0},
                      FormatRow{"cbr.mp3", {{}, 2, 16, 320}, 0, "mp3", "fltp", "", -1.0},
                      FormatRow{"cbr128.mp3", {{}, 2, 16, 128}, 0, "mp3", "fltp", "", -1.0}),
    [](const auto& info) {
      // googletest accepts only letters, digits and underscores in a test name, so "s16.wav"
      // becomes "s16_wav".
      std::string name = info.param.file;
      for (char& ch : name) {
        // The cast matters because isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Samples a hair off a 24-bit step, either way and of either sign (what a gain a hair off 1 makes
// of a 16-bit source): each comes back as that step.
TEST(FileSink, A24BitFileKeepsEverySampleOnItsNearestStep) {
  for (const std::int32_t format : {0, 1}) {
    TempFolder folder;
    const fs::path target = folder.file(format == 0 ? "s24.wav" : "s24.flac");
    std::vector<float> steps(2 * kFrames), written(2 * kFrames);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // Spreads the steps over [-0.5, 0.5): i = 0 gives k = -4194304, which is -0.5, and i = 1
      // gives -4186385. The multiplier is odd, so no step repeats within the block.
      const auto k = static_cast<std::int64_t>((i * 7919) % 8388608) - 4194304;
      steps[i] = static_cast<float>(static_cast<double>(k) / 8388608);
      const float away = steps[i] < 0 ? -1.0f : 1.0f;
      // Even samples move one float towards zero and odd ones one float away from it. Cutting off
      // the fraction instead of rounding would put the even ones a whole step short.
      written[i] = std::nextafter(steps[i], i % 2 == 0 ? 0.0f : away);
    }
    FileSink sink(FileSinkOptions{target, format, 24, 320}, 44100);
    sink.writeInterleaved(written.data(), kFrames);
    sink.finish();
    const std::vector<float> decoded = codec::testing::ffmpegDecode(target);
    ASSERT_EQ(decoded.size(), steps.size()) << format;
    std::size_t off = 0;
    // Counts the misses so that a wrong rounding gives one failure per file and not thousands.
    for (std::size_t i = 0; i < steps.size(); ++i) off += decoded[i] == steps[i] ? 0 : 1;
    EXPECT_EQ(off, 0u) << target.filename();
  }
}

TEST(FileSink, FormatNamesAreExact) {
  EXPECT_EQ(formatFromName("wav"), 0);
  EXPECT_EQ(formatFromName("flac"), 1);
  EXPECT_EQ(formatFromName("mp3"), 2);
  // The match is case-sensitive and does not trim, so "WAV" and "wav " both give no format.
  for (const char* other : {"WAV", "Flac", "mp4", "", "wav "}) EXPECT_FALSE(formatFromName(other).has_value()) << other;
}

TEST(FileSink, AnAbandonedSinkLeavesNeitherFile) {
  TempFolder folder;
  const fs::path target = folder.file("abandoned.flac");
  {
    FileSink sink({target, 1, 16, 320}, 44100);
    // The vector lives only until the end of this statement, so the sink may not keep the pointer.
    // After 100 blocks the sink is destroyed without a finish(), and its destructor has to clear
    // the temporary.
    for (std::size_t n = 0; n < 100; ++n) sink.writeInterleaved(toneBlock(n).data(), kFrames);
  }
  {
    // A sink that never received a sample must clean up just the same.
    FileSink untouched({target, 0, 16, 320}, 44100);
  }
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(FileSink, ASecondFinishReturnsAtOnce) {
  TempFolder folder;
  const fs::path target = folder.file("twice.wav");
  FileSink sink({target, 0, 16, 320}, 44100);
  sink.writeInterleaved(toneBlock(0).data(), kFrames);
  sink.finish();
  const auto size = fs::file_size(target);
  // The first call has already moved the temporary away, so a second attempt at the move would
  // find nothing under that name. The call must neither throw nor change the target.
  sink.finish();
  EXPECT_EQ(fs::file_size(target), size);
}

TEST(FileSink, ATargetThatAnotherExportWritesIsRefusedAndAStaleTemporaryReused) {
  TempFolder folder;
  const fs::path target = folder.file("busy.wav");
  {
    FileSink first({target, 0, 16, 320}, 44100);
    first.writeInterleaved(toneBlock(0).data(), kFrames);
    // The second sink asks for another format, yet it collides, because both formats share the
    // temporary name of this target. The message names the format of the refused sink.
    EXPECT_EQ(failureOf([&] { FileSink second({target, 2, 16, 320}, 44100); }),
              expectedDescription("mp3", target) + "another export is writing this file");
    // The refused sink took nothing from the first one.
    first.writeInterleaved(toneBlock(1).data(), kFrames);
    first.finish();
  }
  // Two blocks of 2048 stereo frames, 8192 values: the block written before the refusal and the
  // one after it are both there.
  EXPECT_EQ(codec::testing::ffmpegDecode(target).size(), 4 * kFrames);

  // A temporary that nobody holds, as a crashed export leaves it.
  codec::testing::writeBytes(partialPath(target), std::vector<std::uint8_t>(100000, 0x55));
  {
    // The stale file is far longer than the 8192 bytes of samples in this block, so the decoded
    // length below also shows that no old content ends up in the result.
    FileSink sink({target, 0, 16, 320}, 44100);
    sink.writeInterleaved(toneBlock(0).data(), kFrames);
    sink.finish();
  }
  EXPECT_EQ(codec::testing::ffmpegDecode(target).size(), 2 * kFrames);
  EXPECT_FALSE(fs::exists(partialPath(target)));
}

// A link left under the temporary name is never written through: the file it leads to keeps its
// bytes, and the export writes a file of its own and moves it onto the target.
TEST(FileSink, ALinkUnderTheTemporaryNameLeavesTheFileItLeadsToAlone) {
  // Opening each kind in place would do a different harm: a symbolic or hard link would overwrite
  // the victim, and a dangling one would create the file it points to.
  enum class Link { symbolic, hard, dangling };
  for (const Link kind : {Link::symbolic, Link::hard, Link::dangling}) {
    TempFolder folder;
    const fs::path target = folder.file("mix.wav");
    const fs::path victim = folder.file("victim.wav");
    const std::vector<std::uint8_t> kept(4096, 0x2A);
    codec::testing::writeBytes(victim, kept);
    switch (kind) {
      case Link::symbolic: fs::create_symlink(victim, partialPath(target)); break;
      case Link::hard: fs::create_hard_link(victim, partialPath(target)); break;
      case Link::dangling: fs::create_symlink(folder.file("elsewhere.wav"), partialPath(target)); break;
    }
    {
      FileSink sink({target, 0, 16, 320}, 44100);
      // Checked before the first write: construction alone must have replaced the link.
      // symlink_status looks at the name itself, where status would follow a symbolic link and
      // report the file behind it.
      EXPECT_EQ(fs::symlink_status(partialPath(target)).type(), fs::file_type::regular);
      // A count of 2 would mean that the sink had opened the victim's own file through the hard
      // link.
      EXPECT_EQ(fs::hard_link_count(partialPath(target)), 1u);
      sink.writeInterleaved(toneBlock(0).data(), kFrames);
      sink.finish();
    }
    const int label = static_cast<int>(kind);
    EXPECT_EQ(codec::testing::readBytes(victim), kept) << label;
    // Back to 1 in the hard link case, since the extra name was removed and not reused.
    EXPECT_EQ(fs::hard_link_count(victim), 1u) << label;
    EXPECT_FALSE(fs::exists(folder.file("elsewhere.wav"))) << label;
    EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular) << label;
    EXPECT_EQ(codec::testing::ffmpegDecode(target).size(), 2 * kFrames) << label;
    // Asks about the name itself, because exists() on a path follows links and would report a
    // dangling one as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(partialPath(target)))) << label;
  }
}

TEST(FileSink, ADiscardedSinkLeavesATemporaryThatIsNoLongerItsOwnAlone) {
  TempFolder folder;
  const fs::path target = folder.file("taken.wav");
  // Held by pointer so that its destructor can run while the second sink is still writing.
  auto first = std::make_unique<FileSink>(FileSinkOptions{target, 0, 16, 320}, 44100);
  first->writeInterleaved(toneBlock(0).data(), kFrames);
  // Someone removed the first one's temporary; a second export now writes under the same name.
  fs::remove(partialPath(target));
  // The first sink is still alive here, yet this one is accepted: what blocks a second export is
  // the file under the name, and that one is gone.
  FileSink second({target, 0, 16, 320}, 44100);
  second.writeInterleaved(toneBlock(0).data(), kFrames);
  // Destroying an unfinished sink normally removes its temporary. Here the name leads to the
  // second sink's file, so going by the name alone would delete a running export.
  first.reset();
  EXPECT_TRUE(fs::exists(partialPath(target))) << "the first sink removed the second one's file";
  second.finish();
  EXPECT_EQ(codec::testing::ffmpegDecode(target).size(), 2 * kFrames);
}

// The temporary is moved onto the target by its name, which is the sink's own only while it leads to
// the sink's file: once someone removed it, a second export may be writing its own file under it.
TEST(FileSink, AFinishWhoseTemporaryWasRemovedFailsAndLeavesTheNextExportsFileAlone) {
  TempFolder folder;
  const fs::path target = folder.file("mix.wav");
  auto first = std::make_unique<FileSink>(FileSinkOptions{target, 0, 16, 320}, 44100);
  first->writeInterleaved(toneBlock(0).data(), kFrames);
  fs::remove(partialPath(target));
  FileSink second({target, 0, 16, 320}, 44100);
  // Three blocks against the first sink's one, so the decoded length at the end tells whose file
  // reached the target.
  for (std::size_t n = 0; n < 3; ++n) second.writeInterleaved(toneBlock(n).data(), kFrames);
  EXPECT_EQ(failureOf([&] { first->finish(); }),
            expectedDescription("wav", target) + "cannot move the finished file there: No such file or directory (code: -2)");
  EXPECT_FALSE(first->moved());
  // Moving by name without a check would have put the second sink's unfinished file here.
  EXPECT_FALSE(fs::exists(target));
  // The destructor of a sink whose finish() failed must leave the foreign file alone too.
  first.reset();
  ASSERT_TRUE(fs::exists(partialPath(target)));
  second.finish();
  EXPECT_EQ(codec::testing::ffmpegDecode(target).size(), 6 * kFrames);
  EXPECT_FALSE(fs::exists(partialPath(target)));
}

TEST(FileSink, AFolderThatCannotHoldTheTemporaryFailsTheConstruction) {
  TempFolder folder;
  // The sink does not create the missing folder; it fails in the constructor, before any sample is
  // taken.
  const fs::path target = folder.file("missing") / "mix.wav";
  const std::string failure = failureOf([&] { FileSink sink({target, 0, 16, 320}, 44100); });
  EXPECT_EQ(failure, expectedDescription("wav", target) + "Failed to open output file '" +
                         partialPath(target).string() + "': No such file or directory (code: -2)");

  // A pipe under the temporary name is refused at once instead of holding the export in its open,
  // whether a reader holds it (it opens, but is no regular file) or not (it does not open).
  const fs::path piped = folder.file("piped.wav");
  ASSERT_EQ(::mkfifo(partialPath(piped).c_str(), 0600), 0);
  // Without a reader, a plain open for writing would wait for one, and a non-blocking open fails.
  // With a reader the open succeeds, so only a look at the file type can refuse the pipe.
  for (const bool withReader : {false, true}) {
    platform::os::UniqueFd reader;
    // O_NONBLOCK lets the read end open at once instead of waiting for a writer.
    if (withReader) reader = platform::os::UniqueFd(::open(partialPath(piped).c_str(), O_RDONLY | O_NONBLOCK));
    auto refused =
        std::async(std::launch::async, [&] { return failureOf([&] { FileSink sink({piped, 0, 16, 320}, 44100); }); });
    // The constructor runs on another thread so that one stuck in its open shows up as a timeout
    // here.
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const std::string text = refused.get();
    // rfind from position 0 tests for a prefix. The rest of the text is checked only in the case
    // with a reader.
    EXPECT_EQ(text.rfind(expectedDescription("wav", piped), 0), 0u) << text;
    if (withReader) {
      EXPECT_NE(text.find(" is not a regular file"), std::string::npos) << text;
    }
  }
  EXPECT_FALSE(fs::exists(piped));
}

// Runs in a child whose file size limit makes the encoder's writes fail part way (see below).
TEST(FileSinkChild, EncodesOntoAFullDisk) {
  // Set by the parent test below. In an ordinary run of the suite the variable is absent and the
  // test skips itself.
  const char* output = std::getenv("TSO_SINK_CHILD_OUTPUT");
  if (output == nullptr) GTEST_SKIP() << "run by FileSink.AnEncoderFailureReachesTheProducerAndRemovesTheTemporary";
  // Writes past the limit then fail with EFBIG instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  const fs::path target = output;
  std::string failure;
  std::size_t accepted = 0;
  {
    FileSink sink({target, 0, 16, 320}, 44100);
    try {
      // 100 blocks come to about 819200 bytes, over eight times the limit. The failure may surface
      // in a later write than the one that caused it, or only in finish(), so both calls sit in
      // the same try.
      for (; accepted < 100; ++accepted) sink.writeInterleaved(toneBlock(accepted).data(), kFrames);
      sink.finish();
    } catch (const std::runtime_error& error) {
      failure = error.what();
    }
    EXPECT_TRUE(fs::exists(sink.temporaryPath()) || !failure.empty());
    // A failed sink keeps failing with the same text.
    if (accepted < 100) {
      EXPECT_EQ(failureOf([&] { sink.writeInterleaved(toneBlock(0).data(), kFrames); }), failure);
    }
  }
  // Checked after the sink's scope has ended, so the missing temporary below is the work of its
  // destructor.
  EXPECT_EQ(failure.rfind(expectedDescription("wav", target), 0), 0u) << failure;
  EXPECT_NE(failure.find("File too large"), std::string::npos) << failure;
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(partialPath(target)));
  // Tells the parent that this body really ran. The single byte stays well under the limit.
  codec::testing::writeBytes(target.string() + ".done", {1});
}

TEST(FileSink, AnEncoderFailureReachesTheProducerAndRemovesTheTemporary) {
  TempFolder folder;
  const fs::path target = folder.file("full.wav");
  platform::os::ChildProcessOptions options;
  // prlimit applies the limit to the program it starts and leaves this process alone. The link to
  // the running binary is resolved here, because inside prlimit the same path would lead to
  // prlimit itself.
  options.executable = "/usr/bin/prlimit";
  // About 12 blocks of 16-bit stereo fit.
  options.arguments = {"--fsize=100000", fs::read_symlink("/proc/self/exe").string(),
                       "--gtest_filter=FileSinkChild.EncodesOntoAFullDisk"};
  options.environment = std::vector<std::string>{"TSO_SINK_CHILD_OUTPUT=" + target.string()};
  // A run that skips its test also exits with 0, so the exit code is read together with the marker
  // file: the code covers the child's expectations, the marker that they were reached.
  EXPECT_EQ(platform::os::ChildProcess::spawn(options).wait().code, 0);
  EXPECT_TRUE(fs::exists(target.string() + ".done"));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(partialPath(target)));
}

}  // namespace
}  // namespace tessaro::audio_engine::exporter
