/*
 * Compares the decoders with FFmpeg's own tool, with each other and with damaged or extreme input.
 * Fixtures are encoded into a temporary folder, or written or patched byte by byte where a header
 * has to make an unusual claim. AudioDecoder appears in two forms: with a third argument its
 * planes hold the whole decode once it is constructed; without one, decodeUntil() advances the
 * decode and take() removes frames from the front. The test of streamed input installs a provider
 * first and removes it at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/ffmpeg/audio_context_exception.h"
#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/decoding/audio_packet_decoder.h"
#include "engine/codec/decoding/audio_stream.h"
#include "engine/codec/frames/audio_information.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/codec/tests/file_byte_source.h"

namespace tessaro::audio_engine::codec {
namespace {

using testing::TempFolder;

// The outcome of one comparison. bitExact starts true and is only ever cleared, so with no frames
// in common it stays true; the frame counts have to be checked beside it.
struct Comparison {
  std::int64_t ourFrames = 0;
  std::int64_t theirFrames = 0;
  double maxDifference = 0;
  bool bitExact = true;
};

// Sets planar samples against interleaved ones: frame 3 of channel 1 in stereo is reference sample
// 7. Just the shared length is compared, so a missing tail shows in the two counts and not in the
// difference. at(0) throws when there are no planes.
Comparison compareWithCli(const std::vector<std::vector<float>>& planes, const std::vector<float>& reference) {
  Comparison result;
  const auto channels = static_cast<std::int64_t>(planes.size());
  result.ourFrames = static_cast<std::int64_t>(planes.at(0).size());
  result.theirFrames = static_cast<std::int64_t>(reference.size()) / channels;
  const std::int64_t common = std::min(result.ourFrames, result.theirFrames);
  for (std::int64_t i = 0; i < common; ++i) {
    for (std::int64_t c = 0; c < channels; ++c) {
      const float ours = planes[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)];
      const float theirs = reference[static_cast<std::size_t>(i * channels + c)];
      // Compared as bytes, since == would take 0.0 and -0.0 for equal.
      if (std::memcmp(&ours, &theirs, sizeof ours) != 0) result.bitExact = false;
      result.maxDifference = std::max(result.maxDifference, static_cast<double>(std::fabs(ours - theirs)));
    }
  }
  return result;
}

// One file to encode and decode; lossless decides between a bit-for-bit check and a tolerance.
struct FormatCase {
  const char* file;
  int rate;
  std::vector<std::string> encode;
  bool lossless;
};

// Built on the first call, so the suite's registration gets a complete list whenever it runs. The
// list spans both byte orders, integer and float PCM and lossy codecs, at rates below and above
// 44100 too, so both directions of resampling occur.
const std::vector<FormatCase>& formatCases() {
  static const std::vector<FormatCase> cases = {
      {"s16.wav", 44100, {"-c:a", "pcm_s16le"}, true},
      {"u8.wav", 22050, {"-c:a", "pcm_u8"}, true},
      {"s24-extensible.wav", 48000, {"-c:a", "pcm_s24le"}, true},
      {"f32-extensible.wav", 44100, {"-c:a", "pcm_f32le"}, true},
      {"s16.aiff", 44100, {"-c:a", "pcm_s16be"}, true},
      {"sowt.aifc", 44100, {"-c:a", "pcm_s16le", "-f", "aiff"}, true},
      {"s16.flac", 44100, {"-c:a", "flac"}, true},
      {"s24.flac", 96000, {"-c:a", "flac", "-sample_fmt", "s32"}, true},
      {"lame.mp3", 44100, {"-c:a", "libmp3lame"}, false},
      {"aac.m4a", 44100, {"-c:a", "aac"}, false},
      {"vorbis.ogg", 48000, {"-c:a", "libvorbis"}, false},
  };
  return cases;
}

class WholeFileDecode : public ::testing::TestWithParam<FormatCase> {};

TEST_P(WholeFileDecode, MatchesTheCliDecodeAtItsOwnRateAndResampled) {
  TempFolder folder;
  const FormatCase& format = GetParam();
  const auto file = testing::makeTone(folder.file(format.file), format.rate, 2, 0.7, format.encode);
  // A file at 44100 Hz is also decoded at 48000 and one at another rate at 44100, so one pass is
  // without and one with rate conversion.
  for (const int rate : {format.rate, format.rate == 44100 ? 48000 : 44100}) {
    AudioDecoder decoder(file.string(), rate, {});
    ASSERT_EQ(decoder.channels(), 2);
    EXPECT_EQ(decoder.inputRate(), format.rate);
    EXPECT_EQ(decoder.frames(), static_cast<std::int32_t>(decoder.planes()[0].size()));
    const Comparison comparison =
        compareWithCli(decoder.planes(), testing::ffmpegDecode(file, rate == format.rate ? 0 : rate));
    EXPECT_EQ(comparison.ourFrames, comparison.theirFrames) << format.file << " at " << rate;
    if (format.lossless) {
      // Holds for the resampled pass too, so the engine's swresample settings have to give the
      // tool's exact samples.
      EXPECT_TRUE(comparison.bitExact) << format.file << " at " << rate << ": " << comparison.maxDifference;
    } else {
      EXPECT_LT(comparison.maxDifference, 1e-4) << format.file << " at " << rate;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, WholeFileDecode, ::testing::ValuesIn(formatCases()),
                         [](const auto& info) {
                           // GoogleTest takes letters, digits and underscores in a name:
                           // s24-extensible.wav becomes s24_extensible_wav.
                           std::string name = info.param.file;
                           std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

TEST(WholeFileDecodeShape, KeepsTheChannelCount) {
  TempFolder folder;
  const auto mono = testing::makeTone(folder.file("mono.flac"), 44100, 1, 0.3, {"-c:a", "flac"});
  AudioDecoder monoDecoder(mono.string(), 48000, {});
  EXPECT_EQ(monoDecoder.planes().size(), 1u);
  const auto six = folder.file("six.flac");
  // The pan filter copies one sine into all six channels.
  testing::ffmpeg({"-f", "lavfi", "-i", "sine=f=300:d=0.3", "-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0",
                   "-c:a", "flac", six.string()});
  AudioDecoder sixDecoder(six.string(), 44100, {});
  EXPECT_EQ(sixDecoder.planes().size(), 6u);
  EXPECT_EQ(sixDecoder.frames(), 13230);
}

TEST(IncrementalDecode, TakesFromTheFrontAndJoinsToTheWholeDecode) {
  TempFolder folder;
  const auto file = testing::makeTone(folder.file("tone.mp3"), 44100, 2, 1.0, {"-c:a", "libmp3lame"});
  AudioDecoder whole(file.string(), 48000, {});

  AudioDecoder incremental(file.string(), 48000);
  std::vector<std::vector<float>> joined(2);
  // A negative count takes nothing instead of failing.
  EXPECT_EQ(incremental.take(-5)[0].size(), 0u);
  std::int64_t reached = incremental.decodeUntil(10000);
  EXPECT_GE(reached, 10000);
  // A target already passed decodes no further and returns the same position.
  EXPECT_EQ(incremental.decodeUntil(500), reached);
  // Takes until the buffer is empty, then decodes 7000 frames further. The end shows when
  // decodeUntil() returns the position it had before; an empty take() alone only means that
  // nothing is buffered yet.
  while (true) {
    auto piece = incremental.take(7000);
    if (piece[0].empty()) {
      const std::int64_t before = reached;
      reached = incremental.decodeUntil(reached + 7000);
      if (reached == before) break;
      continue;
    }
    for (std::size_t c = 0; c < 2; ++c) joined[c].insert(joined[c].end(), piece[c].begin(), piece[c].end());
  }
  EXPECT_EQ(incremental.take(1000000)[0].size(), 0u);
  // Equal in length and in each sample, so the cuts between pieces leave no trace.
  EXPECT_EQ(joined, whole.planes());
}

TEST(WholeFileDecodeFaults, ARefusedPacketLeavesSilenceOfItsLength) {
  TempFolder folder;
  const testing::DamagedM4a fixture = testing::makeDamagedM4a(folder);
  AudioDecoder reference(fixture.good.string(), 44100, {});
  AudioDecoder damaged(fixture.bad.string(), 44100, {});
  // FFmpeg's own tool drops the packet; the engine keeps the audio after it in place.
  EXPECT_EQ(testing::ffmpegDecode(fixture.bad).size() / 2,
            static_cast<std::size_t>(reference.frames() - testing::DamagedM4a::kSilenceFrames));
  ASSERT_EQ(damaged.frames(), reference.frames());
  EXPECT_EQ(testing::silenceInPlaceOfTheRefusedPacket(fixture, damaged.planes()[0], reference.planes()[0]), "");
}

TEST(IncrementalDecode, ARefusedPacketLeavesSilenceOfItsLength) {
  TempFolder folder;
  const testing::DamagedM4a fixture = testing::makeDamagedM4a(folder);
  AudioDecoder reference(fixture.good.string(), 44100, {});
  AudioDecoder incremental(fixture.bad.string(), 44100);
  std::vector<float> joined;
  // The loop takes before it decodes, so the buffer is emptied before each further 3000 frames.
  // The silence may fall across two pieces and must still come out whole.
  for (std::int64_t reached = 0;;) {
    const auto piece = incremental.take(3000);
    joined.insert(joined.end(), piece[0].begin(), piece[0].end());
    if (!piece[0].empty()) continue;
    const std::int64_t before = reached;
    reached = incremental.decodeUntil(reached + 3000);
    if (reached == before) break;
  }
  EXPECT_EQ(testing::silenceInPlaceOfTheRefusedPacket(fixture, joined, reference.planes()[0]), "");
}

TEST(WholeFileDecodeFaults, AReadErrorFailsTheDecodeInsteadOfEndingIt) {
  TempFolder folder;
  testing::makeTone(folder.file("ok.flac"), 44100, 2, 1.0, {"-c:a", "flac"});
  testing::makeTone(folder.file("failing-tone.flac"), 44100, 2, 1.0, {"-c:a", "flac"});
  streaming::installProviders(std::make_shared<testing::FolderStreamProvider>(folder.path()));
  {
    // The intact file first shows that streaming gives the same samples as the local file, so the
    // throws below come from the failing source.
    AudioDecoder streamed("tso-stream://test/ok.flac", 44100, {});
    AudioDecoder local(folder.file("ok.flac").string(), 44100, {});
    EXPECT_EQ(streamed.planes(), local.planes());
  }
  EXPECT_THROW(AudioDecoder("tso-stream://test/failing-tone.flac", 44100, {}), std::runtime_error);
  AudioDecoder incremental("tso-stream://test/failing-tone.flac", 44100);
  // 1 << 30 frames is far past the one-second file, so the decode runs until the read fails.
  EXPECT_THROW(incremental.decodeUntil(1 << 30), std::runtime_error);
  streaming::installProviders(nullptr);
}

// Two WavPack streams written one after the other, integer and then float samples (or the other way
// round): the demuxer reads one stream, whose decoder turns from s32p to fltp. Every reader's
// resampler is made for the stream's format, so each refuses the change with one text instead of
// reading float samples as integers; each part alone decodes.
TEST(WholeFileDecodeFaults, AStreamWhoseSampleFormatChangesIsRefusedByEveryReader) {
  TempFolder folder;
  // The parts are made alike but for the sample format, so rate and channel count cannot be what
  // gets refused.
  const auto part = [&](const std::string& name, const char* format) {
    return testing::makeTone(folder.file(name), 44100, 2, 2.0,
                             {"-c:a", "wavpack", "-sample_fmt", format, "-map_metadata", "-1", "-fflags", "+bitexact",
                              "-flags", "+bitexact"});
  };
  const auto integer = part("integer.wv", "s32p");
  const auto floats = part("float.wv", "fltp");
  const auto join = [&](const std::string& name, const std::filesystem::path& first, const std::filesystem::path& second) {
    std::ifstream a(first, std::ios::binary);
    std::ifstream b(second, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(a), std::istreambuf_iterator<char>()};
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(b), std::istreambuf_iterator<char>());
    testing::writeBytes(folder.file(name), bytes);
    return folder.file(name).string();
  };
  const struct {
    std::string file;
    std::string text;
  } cases[] = {{join("integer-float.wv", integer, floats), "s32p, then fltp"},
               {join("float-integer.wv", floats, integer), "fltp, then s32p"}};
  // Each reader goes through the whole file, by a limit far past its end or by reading until
  // nothing comes, because the change sits two seconds in.
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> readers = {
      {"whole decode", [](const std::string& file) { AudioDecoder(file, 48000, {}); }},
      {"incremental decode", [](const std::string& file) { AudioDecoder(file, 48000).decodeUntil(1 << 30); }},
      {"stream", [](const std::string& file) {
         AudioStream stream(file, 48000);
         std::vector<float> frames(2 * 4096);
         while (stream.read(frames.data(), 4096) > 0) {
         }
       }},
      {"frame table", [](const std::string& file) { AudioInformation(file, 48000); }},
      {"packet range", [](const std::string& file) { AudioPacketDecoder(file, 48000, 1).decodeRange(0, 1 << 30); }},
  };
  for (const auto& [name, read] : readers) {
    // Each part must decode by itself first, or a refusal of the joined file would prove nothing
    // about the change.
    for (const auto& alone : {integer, floats}) EXPECT_NO_THROW(read(alone.string())) << name << ": " << alone;
    for (const auto& c : cases) {
      try {
        read(c.file);
        // Reached when the reader did not throw; ADD_FAILURE lets the other cases run on.
        ADD_FAILURE() << name << " read " << c.file;
      } catch (const AudioContextException& error) {
        EXPECT_EQ(std::string(error.what()), "The audio's sample format changes within the stream (" + c.text + ")")
            << name;
      }
    }
  }
}

// A mono FLAC track in Matroska whose codec header claims six channels: its frames (packed 16-bit)
// hold one channel. Each frame is converted from its own layout into the stream's six channels (the
// mono tone in the centre, as FFmpeg mixes mono into 5.1), reading nothing past its one channel.
TEST(WholeFileDecodeFaults, FramesOfFewerChannelsThanTheStreamAreConvertedFromTheirOwnLayout) {
  TempFolder folder;
  const auto made = testing::makeTone(folder.file("mono.mka"), 22050, 1, 0.5, {"-c:a", "flac"});
  std::ifstream in(made, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The STREAMINFO block behind "fLaC" in the codec header: the channel count less one sits in bits
  // 3-1 of its 13th byte.
  const std::string marker = "fLaC";
  const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  ASSERT_NE(at, bytes.end());
  // Past the 4 marker bytes and the 4-byte block header, index 12 is the 13th byte.
  std::uint8_t& channelBits = *(at + 4 + 4 + 12);
  // 0xF1 clears bits 3-1 and keeps the others, which belong to the sample rate and sample size.
  // Six channels are stored as 5, and 5 << 1 is 0x0A.
  channelBits = static_cast<std::uint8_t>((channelBits & 0xF1) | (5 << 1));
  testing::writeBytes(folder.file("claims6.mka"), bytes);
  const AudioDecoder decoder(folder.file("claims6.mka").string(), 22050, {});
  ASSERT_EQ(decoder.channels(), 6);
  const std::vector<float> tone = testing::ffmpegDecode(made);
  // The reference is mono, so its sample count is its frame count.
  ASSERT_EQ(static_cast<std::size_t>(decoder.frames()), tone.size());
  // 5.1 is ordered front left, front right, centre, so the centre is plane 2.
  constexpr std::size_t kCentre = 2;
  for (std::size_t channel = 0; channel < 6; ++channel) {
    const std::vector<float>& plane = decoder.planes()[channel];
    for (std::size_t i = 0; i < tone.size(); ++i) {
      // Exact equality: the tone arrives at full level in the centre and the other planes are true
      // silence.
      ASSERT_EQ(plane[i], channel == kCentre ? tone[i] : 0.0f) << "channel " << channel << " frame " << i;
    }
  }
}

// A silent mono 8-bit WAV whose header claims any rate: at 1000 Hz, two hours take a few megabytes.
std::filesystem::path silentWav(const TempFolder& folder, const std::string& name, std::uint32_t rate,
                                std::uint32_t frames) {
  // Mono at 8 bits is one byte a frame.
  const std::uint32_t dataBytes = frames;
  // 44 header bytes, overwritten below, then data at 0x80, the zero level of unsigned 8-bit
  // samples.
  std::vector<std::uint8_t> bytes(44 + dataBytes, 0x80);
  // Little-endian, as RIFF wants: 1000 is written E8 03 00 00.
  auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  auto put16 = [&](std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
  };
  std::memcpy(bytes.data(), "RIFF", 4);
  // The RIFF size counts what follows its own 8 bytes: 36 of header and the data.
  put32(4, 36 + dataBytes);
  std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
  // A 16-byte format chunk: PCM, one channel, the rate, then bytes per second, which equals the
  // rate at one byte a frame.
  put32(16, 16);
  put16(20, 1);
  put16(22, 1);
  put32(24, rate);
  put32(28, rate);
  put16(32, 1);
  put16(34, 8);
  std::memcpy(bytes.data() + 36, "data", 4);
  put32(40, dataBytes);
  const auto file = folder.file(name);
  testing::writeBytes(file, bytes);
  return file;
}

TEST(WholeFileDecodeFaults, RatesBeyondWhatAudioIsRecordedAtAreRefused) {
  TempFolder folder;
  struct RateCase {
    std::uint32_t fileRate;
    int outputRate;
    bool refused;
  };
  // 768000 is the limit itself and still passes; the next two exceed it on the input side, and the
  // last on the output side with an ordinary file.
  for (const RateCase& c : {RateCase{768000, 44100, false}, RateCase{1000003, 44100, true},
                            RateCase{538997873, 44100, true}, RateCase{44100, 1000003, true}}) {
    const auto file = silentWav(folder, std::to_string(c.fileRate) + ".wav", c.fileRate, 4000);
    try {
      AudioDecoder decoder(file.string(), c.outputRate, {});
      EXPECT_FALSE(c.refused) << c.fileRate << " to " << c.outputRate;
      EXPECT_EQ(decoder.inputRate(), static_cast<int>(c.fileRate));
    } catch (const AudioContextException& error) {
      EXPECT_TRUE(c.refused) << c.fileRate << " to " << c.outputRate << ": " << error.what();
      EXPECT_EQ(std::string(error.what()), "Could not initialize resampler (sample rate " +
                                               std::to_string(c.fileRate) + " to " +
                                               std::to_string(c.outputRate) + " is out of range)");
    }
  }
}

TEST(DecodeCap, StopsAtTwoHoursOfOutput) {
  TempFolder folder;
  // 7230 s at 1000 Hz, 30 s over the cap; with output at 1000 Hz too, the cap is 7200 * 1000 =
  // 7200000 frames.
  const auto file = silentWav(folder, "long.wav", 1000, 7230 * 1000);
  ::testing::internal::CaptureStderr();
  AudioDecoder whole(file.string(), 1000, {});
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(whole.frames(), 7200000);
  EXPECT_EQ(printed, "[audio-engine] warning: AudioDecoder: the file lasts 7230 s; the decode stops at 7200 s\n");

  AudioDecoder incremental(file.string(), 1000);
  EXPECT_EQ(incremental.decodeUntil(8000000), 7200000);
  // Taking frames does not lower the position: decodeUntil() counts from the start of the audio,
  // so room made in the buffer does not lift the cap.
  incremental.take(100);
  EXPECT_EQ(incremental.decodeUntil(8000000), 7200000);
}

}  // namespace
}  // namespace tessaro::audio_engine::codec
