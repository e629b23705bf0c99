// Decoding of whole tracks in memory, against what the ffmpeg and ffprobe CLIs make of the same files.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "beatport/tracks/audio/audio_context_exception.h"
#include "beatport/tracks/audio/audio_converter.h"
#include "beatport/tracks/audio/audio_job_gate.h"
#include "beatport/tracks/audio/audio_processor.h"
#include "beatport/tracks/track_manager.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  char buffer[65536];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return output;
}

Bytes readBytes(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), {}};
}

// Small audio files made with the ffmpeg CLI in a folder removed with the fixture.
class TrackAudio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                        ("tso-track-audio-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*folder_);
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*folder_);
    delete folder_;
  }

  // Generated once per suite: an lavfi source and the output arguments.
  static std::string file(const std::string& name, const std::string& source, const std::string& arguments) {
    const std::string path = (*folder_ / name).string();
    if (!std::filesystem::exists(path)) {
      const std::string command =
          "ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + source + "' " + arguments + " '" + path + "'";
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    return path;
  }
  static std::string flac() {
    return file("tone.flac", "sine=frequency=440:duration=10:sample_rate=44100",
                "-af 'pan=stereo|c0=c0|c1=0.5*c0' -c:a flac");
  }
  static std::string mp3() {
    return file("tone.mp3", "sine=frequency=330:duration=3:sample_rate=48000", "-ac 2 -c:a libmp3lame -b:a 128k");
  }

  // Interleaved samples of the ffmpeg CLI's decode in a raw format ("f32le", "s16le").
  template <typename Sample>
  static std::vector<Sample> decoded(const std::string& path, const std::string& format) {
    const std::string bytes = commandOutput("ffmpeg -nostdin -loglevel error -i '" + path + "' -map 0:a:0 -f " + format + " -");
    std::vector<Sample> samples(bytes.size() / sizeof(Sample));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(Sample));
    return samples;
  }

  static std::filesystem::path* folder_;
};

std::filesystem::path* TrackAudio::folder_ = nullptr;

std::string failureOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "";
}

// A RIFF/WAVE file of the given PCM format and raw sample bytes.
Bytes wavFile(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const Bytes& data) {
  Bytes out;
  const auto put = [&out](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  const auto text = [&out](const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
  };
  text("RIFF");
  put(static_cast<std::uint32_t>(36 + data.size()), 4);
  text("WAVE");
  text("fmt ");
  put(16, 4);
  put(format, 2);
  put(channels, 2);
  put(rate, 4);
  put(rate * channels * bits / 8, 4);
  put(channels * bits / 8, 2);
  put(bits, 2);
  text("data");
  put(static_cast<std::uint32_t>(data.size()), 4);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

struct WavHeader {
  std::uint16_t format = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  std::size_t dataOffset = 0;
  std::uint32_t dataSize = 0;
};

WavHeader parseWav(const std::uint8_t* bytes, std::size_t size) {
  WavHeader header;
  const auto u16 = [bytes](std::size_t at) { return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8); };
  const auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16); };
  EXPECT_EQ(std::memcmp(bytes, "RIFF", 4), 0);
  EXPECT_EQ(std::memcmp(bytes + 8, "WAVE", 4), 0);
  EXPECT_EQ(u32(4), size - 8) << "the RIFF length covers the file";
  for (std::size_t at = 12; at + 8 <= size;) {
    const std::uint32_t length = u32(at + 4);
    if (std::memcmp(bytes + at, "fmt ", 4) == 0) {
      header.format = u16(at + 8);
      header.channels = u16(at + 10);
      header.rate = u32(at + 12);
      header.bits = u16(at + 22);
    } else if (std::memcmp(bytes + at, "data", 4) == 0) {
      header.dataOffset = at + 8;
      header.dataSize = length;
      break;
    }
    at += 8 + length + (length & 1);
  }
  return header;
}

TEST_F(TrackAudio, BytesThatDoNotOpenAsAudioAreRefused) {
  const std::string video = file("video.mkv", "testsrc=size=32x32:duration=1", "-c:v mjpeg");
  const std::string playlist = "#EXTM3U\n#EXTINF:1,\n" + flac() + "\n";
  const struct {
    const char* name;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"empty", {}, "Could not open input"},
      {"noise", Bytes(5000, 0x5a), "Could not open input"},
      {"a playlist naming a real file", Bytes(playlist.begin(), playlist.end()), "Could not open input"},
      {"video only", readBytes(video), "Could not find audio stream"},
  };
  for (const auto& c : cases) {
    bool ofKind = false;
    std::string message;
    try {
      AudioProcessor processor(c.bytes);
    } catch (const AudioContextException& failure) {
      ofKind = true;
      message = failure.what();
    }
    EXPECT_TRUE(ofKind) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
}

TEST_F(TrackAudio, InformationMatchesTheProbeAndCountsEverySample) {
  for (const std::string& path : {flac(), mp3()}) {
    const Bytes bytes = readBytes(path);
    const TrackAudioInformation information = AudioProcessor(bytes).readInformation();
    EXPECT_EQ(std::to_string(information.sampleRate), commandOutput("ffprobe -v error -select_streams a:0 "
                                                                    "-show_entries stream=sample_rate -of csv=p=0 '" +
                                                                    path + "' | tr -d '\\n'"));
    EXPECT_EQ(information.channels, 2);
    // The drain at the end of input: frame-threaded FLAC keeps its last frames otherwise.
    const auto reference = decoded<std::int16_t>(path, "s16le");
    EXPECT_EQ(information.totalSamples, static_cast<std::int64_t>(reference.size() / 2)) << path;

    // Each frame names its own packet, as ffprobe lists them.
    std::istringstream packets(commandOutput("ffprobe -v error -select_streams a:0 -show_entries packet=pos,size "
                                             "-of csv=p=0 '" + path + "'"));
    std::vector<std::pair<std::int32_t, std::int32_t>> listed;
    for (std::string line; std::getline(packets, line);) {
      int size = 0;
      int position = 0;
      // "size,position", some with side data after them; side-data lines alone are skipped.
      if (std::sscanf(line.c_str(), "%d,%d", &size, &position) == 2) listed.emplace_back(position, size);
    }
    ASSERT_FALSE(information.frames.empty());
    std::int64_t sum = 0;
    std::size_t packet = 0;
    for (std::size_t i = 0; i < information.frames.size(); ++i) {
      const TrackAudioFrame& frame = information.frames[i];
      sum += frame.samples;
      while (packet < listed.size() && listed[packet].first != frame.byteOffset) ++packet;
      ASSERT_LT(packet, listed.size()) << path << ": frame " << i << " at " << frame.byteOffset;
      EXPECT_EQ(frame.byteLength, listed[packet].second);
      EXPECT_EQ(frame.frameIx, static_cast<std::int32_t>(i)) << "one frame per packet";
    }
    EXPECT_EQ(sum, information.totalSamples);
  }
}

TEST_F(TrackAudio, InformationStopsAfterTheFirstHundredThousandPackets) {
  // A short MP3 of small frames, repeated until the whole holds more packets than are read.
  const std::string path = file("small.mp3", "sine=frequency=200:sample_rate=8000:duration=10",
                                "-ac 1 -c:a libmp3lame -b:a 8k -write_xing 0 -id3v2_version 0");
  const Bytes once = readBytes(path);
  const std::int64_t packetsOnce = std::stoll(commandOutput(
      "ffprobe -v error -count_packets -select_streams a:0 -show_entries stream=nb_read_packets -of csv=p=0 '" +
      path + "'"));
  const std::int64_t copies = AudioProcessor::kMaxPacketReads / packetsOnce + 2;
  Bytes bytes;
  bytes.reserve(once.size() * static_cast<std::size_t>(copies));
  for (std::int64_t i = 0; i < copies; ++i) bytes.insert(bytes.end(), once.begin(), once.end());
  ASSERT_GT(copies * packetsOnce, AudioProcessor::kMaxPacketReads + 100);

  const TrackAudioInformation information = AudioProcessor(bytes).readInformation();
  EXPECT_LE(static_cast<std::int64_t>(information.frames.size()), AudioProcessor::kMaxPacketReads);
  EXPECT_GE(static_cast<std::int64_t>(information.frames.size()), AudioProcessor::kMaxPacketReads - 10);
  std::int64_t sum = 0;
  for (const TrackAudioFrame& frame : information.frames) sum += frame.samples;
  EXPECT_EQ(sum, information.totalSamples);
  EXPECT_LT(information.frames.back().byteOffset, static_cast<std::int32_t>(bytes.size() - once.size()));
}

TEST_F(TrackAudio, SampleWindowsMatchTheCliDecode) {
  for (const std::string& path : {flac(), mp3()}) {
    const Bytes bytes = readBytes(path);
    const auto reference = decoded<float>(path, "f32le");
    const auto frames = static_cast<std::int32_t>(reference.size() / 2);
    const struct {
      std::int32_t start;
      std::int32_t length;
    } windows[] = {{0, 1}, {0, 44100}, {123457, 3000}, {frames - 500, 2000}, {frames + 10, 100}, {2147483000, 2000},
                   {5, 2147483647}};
    for (const auto& window : windows) {
      const auto channels = AudioProcessor(bytes).getSamples(window.start, window.length);
      ASSERT_EQ(channels.size(), 2U);
      const std::int64_t expected =
          std::clamp<std::int64_t>(static_cast<std::int64_t>(frames) - window.start, 0, window.length);
      for (std::size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(static_cast<std::int64_t>(channels[c].size()), expected) << path << " at " << window.start;
        for (std::int64_t i = 0; i < expected; ++i) {
          ASSERT_FLOAT_EQ(channels[c][static_cast<std::size_t>(i)],
                          reference[static_cast<std::size_t>((window.start + i) * 2) + c])
              << path << " channel " << c << " frame " << window.start + i;
        }
      }
    }
    for (const auto& window : {std::pair{-1, 10}, std::pair{0, 0}, std::pair{5, -3}}) {
      EXPECT_EQ(failureOf([&] { AudioProcessor(bytes).getSamples(window.first, window.second); }),
                "Invalid start or length");
    }
  }
}

TEST_F(TrackAudio, SampleFormatsScaleToFloats) {
  // Packed stereo 16-bit: channel 0 takes the even samples.
  const Bytes s16 = wavFile(1, 2, 8000, 16, {0x00, 0x40, 0x00, 0x80, 0xff, 0x7f, 0x00, 0x00});
  auto channels = AudioProcessor(s16).getSamples(0, 10);
  ASSERT_EQ(channels.size(), 2U);
  EXPECT_EQ(channels[0], (std::vector<float>{0.5F, 32767.0F / 32768.0F}));
  EXPECT_EQ(channels[1], (std::vector<float>{-1.0F, 0.0F}));

  const Bytes u8 = wavFile(1, 1, 8000, 8, {128, 0, 255});
  channels = AudioProcessor(u8).getSamples(0, 3);
  ASSERT_EQ(channels.size(), 1U);
  EXPECT_EQ(channels[0], (std::vector<float>{0.0F, -1.0F, 127.0F / 128.0F}));

  Bytes doubles(8 * 4, 0);
  const Bytes f64 = wavFile(3, 1, 8000, 64, doubles);
  EXPECT_EQ(failureOf([&] { AudioProcessor(f64).getSamples(0, 4); }), "Unsupported sample format");
  EXPECT_EQ(AudioProcessor(f64).readInformation().totalSamples, 4);
  std::uint8_t* wav = nullptr;
  std::int32_t size = 0;
  ASSERT_EQ(AudioConverter(f64).convert(wav, size), 0);
  EXPECT_EQ(parseWav(wav, static_cast<std::size_t>(size)).dataSize, 8U);
  delete[] wav;
}

TEST_F(TrackAudio, SampleWindowsKeepTheChannelsTheDecodingBeganWith) {
  // Two MP3 streams back to back, the second with another channel count: the decoder changes its
  // layout at the seam, the window keeps its first channel count with every channel as long.
  const std::string arguments = "-c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0";
  const std::string source = "sine=frequency=330:duration=1:sample_rate=44100";
  const Bytes stereo = readBytes(file("seam-stereo.mp3", source, "-ac 2 " + arguments));
  const Bytes mono = readBytes(file("seam-mono.mp3", source, "-ac 1 " + arguments));
  const auto framesOf = [](const Bytes& bytes) {
    return static_cast<std::int64_t>(AudioProcessor(bytes).getSamples(0, 1 << 20).at(0).size());
  };
  const std::int64_t stereoFrames = framesOf(stereo);
  const std::int64_t monoFrames = framesOf(mono);
  ASSERT_GT(stereoFrames, 40000);
  ASSERT_GT(monoFrames, 40000);
  const auto joined = [](const Bytes& first, const Bytes& second) {
    Bytes bytes = first;
    bytes.insert(bytes.end(), second.begin(), second.end());
    return bytes;
  };
  const auto silent = [](const std::vector<float>& values, std::int64_t from, std::int64_t to) {
    return std::all_of(values.begin() + from, values.begin() + to, [](float value) { return value == 0.0F; });
  };

  // Mono first: the stereo part's second channel has no place and is dropped.
  auto channels = AudioProcessor(joined(mono, stereo)).getSamples(0, 1 << 20);
  ASSERT_EQ(channels.size(), 1U);
  ASSERT_EQ(static_cast<std::int64_t>(channels[0].size()), monoFrames + stereoFrames);
  EXPECT_FALSE(silent(channels[0], monoFrames, monoFrames + stereoFrames)) << "the stereo part's first channel";

  // Stereo first: the mono part leaves the second channel silent, aligned with the first.
  channels = AudioProcessor(joined(stereo, mono)).getSamples(0, 1 << 20);
  ASSERT_EQ(channels.size(), 2U);
  ASSERT_EQ(static_cast<std::int64_t>(channels[0].size()), stereoFrames + monoFrames);
  ASSERT_EQ(channels[1].size(), channels[0].size());
  EXPECT_FALSE(silent(channels[1], 0, stereoFrames));
  EXPECT_FALSE(silent(channels[0], stereoFrames, stereoFrames + monoFrames));
  EXPECT_TRUE(silent(channels[1], stereoFrames, stereoFrames + monoFrames));
}

TEST_F(TrackAudio, AWindowOfATrackClaimingHundredsOfChannelsReservesLittle) {
  if (std::getenv("TSO_SANITIZE") != nullptr) {
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit under an address-space limit";
  }
  // A header of 512 channels over a few bytes each, asked for the longest window: a reservation per
  // channel sized by the window alone came to gigabytes of address space.
  const Bytes bytes = wavFile(1, 512, 44100, 16, Bytes(512 * 2 * 64, 0));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    try {
      const auto channels = AudioProcessor(bytes).getSamples(0, 2147483647);
      ::_exit(channels.size() == 512 && channels.back().size() == 64 ? 0 : 2);
    } catch (...) {
      ::_exit(1);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the window failed, 2: it came back with other sizes";
}

TEST_F(TrackAudio, WavHoldsEverySampleOfTheCliDecode) {
  for (const std::string& path : {flac(), mp3()}) {
    const Bytes bytes = readBytes(path);
    std::uint8_t* wav = nullptr;
    std::int32_t size = 0;
    ASSERT_EQ(AudioConverter(bytes).convert(wav, size), 0);
    const std::unique_ptr<std::uint8_t[]> owned(wav);
    const WavHeader header = parseWav(wav, static_cast<std::size_t>(size));
    const TrackAudioInformation information = AudioProcessor(bytes).readInformation();
    EXPECT_EQ(header.format, 1);
    EXPECT_EQ(header.bits, 16);
    EXPECT_EQ(header.channels, information.channels);
    EXPECT_EQ(static_cast<std::int32_t>(header.rate), information.sampleRate);
    const auto reference = decoded<std::int16_t>(path, "s16le");
    ASSERT_EQ(header.dataSize, reference.size() * 2) << path;
    ASSERT_LE(header.dataOffset + header.dataSize, static_cast<std::size_t>(size));
    EXPECT_EQ(std::memcmp(wav + header.dataOffset, reference.data(), header.dataSize), 0) << path;
  }
}

// Past FFmpeg's own allocation cap in this process (512 MB) and under the 32-bit limit: six minutes of
// 7.1 silence at 96 kHz, 553 MB of WAV, are made whole.
TEST_F(TrackAudio, AWavOverHalfAGigabyteIsMadeWhole) {
  const Bytes bytes = readBytes(file("long.flac", "anullsrc=channel_layout=7.1:sample_rate=96000", "-t 360 -c:a flac"));
  std::uint8_t* wav = nullptr;
  std::int32_t size = 0;
  ASSERT_EQ(AudioConverter(bytes).convert(wav, size), 0);
  const std::unique_ptr<std::uint8_t[]> owned(wav);
  const WavHeader header = parseWav(wav, static_cast<std::size_t>(size));
  EXPECT_EQ(header.channels, 8);
  EXPECT_EQ(header.rate, 96000u);
  EXPECT_EQ(header.dataSize, 360u * 96000 * 8 * 2);
  EXPECT_EQ(header.dataOffset + header.dataSize, static_cast<std::size_t>(size));
  const std::uint8_t* data = wav + header.dataOffset;
  EXPECT_TRUE(std::all_of(data, data + header.dataSize, [](std::uint8_t b) { return b == 0; }));
}

TEST_F(TrackAudio, WavOfAStreamWhoseSampleFormatChangesHoldsBothParts) {
  // Two WavPack streams back to back, integer then float samples: the decoder turns from s32p to
  // fltp at the seam, and the conversion follows it as the CLI's does.
  const std::string arguments = "-ac 2 -c:a wavpack -map_metadata -1 -fflags +bitexact -flags +bitexact -sample_fmt ";
  Bytes joined = readBytes(file("seam-integer.wv", "sine=frequency=440:duration=1:sample_rate=44100", arguments + "s32p"));
  const Bytes floats = readBytes(file("seam-float.wv", "sine=frequency=660:duration=1:sample_rate=44100", arguments + "fltp"));
  joined.insert(joined.end(), floats.begin(), floats.end());
  const std::string path = (*folder_ / "seam.wv").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(joined.data()), std::streamsize(joined.size()));
  std::uint8_t* wav = nullptr;
  std::int32_t size = 0;
  ASSERT_EQ(AudioConverter(joined).convert(wav, size), 0);
  const std::unique_ptr<std::uint8_t[]> owned(wav);
  const WavHeader header = parseWav(wav, static_cast<std::size_t>(size));
  const auto reference = decoded<std::int16_t>(path, "s16le");
  ASSERT_EQ(reference.size(), 2u * 2 * 44100);
  ASSERT_EQ(header.dataSize, reference.size() * 2);
  EXPECT_EQ(std::memcmp(wav + header.dataOffset, reference.data(), header.dataSize), 0);
}

TEST(AudioJobGate, AThirdJobWaitsUntilASlotIsFreed) {
  AudioJobGate gate;
  gate.acquire();
  gate.acquire();
  std::atomic<int> entered{0};
  std::thread third([&] {
    gate.acquire();
    ++entered;
  });
  std::thread fourth([&] {
    gate.acquire();
    ++entered;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(entered.load(), 0);
  gate.release();
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (entered.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(entered.load(), 1) << "one release lets exactly one waiter in";
  EXPECT_EQ(gate.running(), 2);
  gate.release();
  third.join();
  fourth.join();
  EXPECT_EQ(entered.load(), 2);
}

TEST(TrackInfo, WaitWhileDownloadingEndsWithTheDownload) {
  const struct {
    const char* name;
    std::optional<std::int32_t> status;
    bool released;
  } immediate[] = {{"no answer yet", std::nullopt, false}, {"fully loaded", 0, false}, {"failed", 5, false},
                   {"released while downloading", 1, true}};
  for (const auto& c : immediate) {
    TrackManager::TrackInfo record;
    record.status = c.status;
    record.released = c.released;
    const auto start = std::chrono::steady_clock::now();
    record.waitWhileDownloading(5000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << c.name;
  }

  TrackManager::TrackInfo downloading;
  downloading.status = 1;
  auto start = std::chrono::steady_clock::now();
  downloading.waitWhileDownloading(100);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 2s);

  std::thread finisher([&downloading] {
    std::this_thread::sleep_for(60ms);
    std::lock_guard<std::mutex> state(downloading.stateLock);
    downloading.status = 0;
  });
  start = std::chrono::steady_clock::now();
  downloading.waitWhileDownloading(10000);
  finisher.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
