// The analysis decode: 16-bit stereo at the file's own rate, delay and padding kept, compared sample
// for sample with the ffmpeg CLI's float decode of the same file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "audio_test_files.h"
#include "rekordbox-addon/audio/decoding/analysis_decoder.h"
#include "rekordbox-addon/audio/mpeg/mp3_file.h"
#include "rekordbox-addon/audio/mpeg/mp3_stream_scan.h"

namespace tessaro::exporter::rekordbox {
namespace {

using testing::TempFolder;

// lavfi's sine source is mono, so the cases below set their channel count with `-ac`.
constexpr const char* kTone = "sine=frequency=440:sample_rate=44100:duration=1";

// Every sample of the decode is the rule applied to the CLI's float sample of the same position.
void expectSamplesFollow(const PcmAudio& pcm, const std::vector<float>& floats, std::int16_t (*rule)(float),
                         const std::string& name) {
  // The CLI's floats are interleaved, two per position. The assertion leaves this helper before
  // the loop could index past the shorter vector; the calling test goes on.
  ASSERT_EQ(floats.size(), 2 * pcm.left.size()) << name;
  // Mismatches are counted instead of reported one by one, so a wrong decode gives one failure
  // with its extent. A position where both channels differ counts once.
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < pcm.left.size(); ++i) {
    wrong += pcm.left[i] != rule(floats[2 * i]) || pcm.right[i] != rule(floats[2 * i + 1]);
  }
  EXPECT_EQ(wrong, 0u) << name;
}

TEST(SampleRules, TruncateOrRoundAndClampToSixteenBits) {
  struct Case {
    float x;
    std::int16_t truncated, rounded;
  };
  // The values are samples scaled by 32768. 1.5 truncates to 1 and rounds to 2, while 2.5 rounds
  // to 2 and 32766.5 to 32766: ties go to the even neighbour. Full scale, 1.0, would be 32768, one
  // past the largest 16-bit value, and is clamped to 32767. Infinities clamp to the limits, and
  // NaN gives 0.
  const Case cases[] = {
      {1.0f, 32767, 32767},
      {-1.0f, -32768, -32768},
      {1.5f, 32767, 32767},
      {-7.0f, -32768, -32768},
      {1.5f / 32768, 1, 2},
      {2.5f / 32768, 2, 2},
      {-1.5f / 32768, -1, -2},
      {0.75f / 32768, 0, 1},
      {-0.25f / 32768, 0, 0},
      {32766.5f / 32768, 32766, 32766},
      {std::numeric_limits<float>::infinity(), 32767, 32767},
      {-std::numeric_limits<float>::infinity(), -32768, -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0, 0},
      {1e10f, 32767, 32767},
      {-1e10f, -32768, -32768},
      {32767.5f / 32768, 32767, 32767},
      {-32768.5f / 32768, -32768, -32768},
      {std::numeric_limits<float>::denorm_min(), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncateSample(c.x), c.truncated) << c.x;
    EXPECT_EQ(roundSample(c.x), c.rounded) << c.x;
  }
  // The same rules over runs of samples, each case at every position of runs of every length up to
  // three vector groups, so that it passes through the lanes and through the remainder.
  for (const bool round : {false, true}) {
    // Three groups of eight make 24, so lengths such as 8 and 16 have no remainder and lengths 1
    // to 7 are nothing but remainder.
    for (int length = 1; length <= 24; ++length) {
      for (int at = 0; at < length; ++at) {
        for (const Case& c : cases) {
          // The filler 0.25 scales to exactly 8192, so truncating and rounding agree on it and the
          // neighbours can be checked under both rules.
          std::vector<float> in(static_cast<std::size_t>(length), 0.25f);
          in[static_cast<std::size_t>(at)] = c.x;
          // 99 is not an expected result of either rule for these inputs, so an output slot that
          // was never written shows up.
          std::vector<std::int16_t> out(in.size(), 99);
          toSamples(in.data(), out.data(), length, round);
          ASSERT_EQ(out[static_cast<std::size_t>(at)], round ? c.rounded : c.truncated) << c.x << " at " << at;
          // The neighbours must be unaffected: a clamp or NaN replacement that spread from one
          // lane to the others would show here.
          for (int i = 0; i < length; ++i) {
            if (i != at) {
              ASSERT_EQ(out[static_cast<std::size_t>(i)], 8192) << i;
            }
          }
        }
      }
    }
  }
}

TEST(AnalysisDecode, FramesRekordboxMapsAreTruncatedWithTheirDelayAndPaddingKept) {
  const TempFolder folder("decode-mpeg");
  struct Case {
    const char* name;
    const char* source;
    const char* output;
    int rate;
    int channels;
    // Passed on to the CLI's reference decode; `mp2float` is ffmpeg's floating-point Layer II
    // decoder.
    const char* decoder;
  };
  const Case cases[] = {
      {"cbr.mp3", kTone, "-ac 2 -c:a libmp3lame -b:a 128k", 44100, 2, ""},
      {"vbr.mp3", kTone, "-ac 2 -c:a libmp3lame -q:a 2", 44100, 2, ""},
      {"mpeg2.mp3", "sine=frequency=300:sample_rate=22050:duration=1", "-ac 2 -c:a libmp3lame -b:a 64k", 22050, 2, ""},
      {"layer2.mp2", kTone, "-ac 2 -c:a mp2 -b:a 192k -f mp2", 44100, 2, "mp2float"},
      // Mono at full level on both channels, not 3 dB down.
      {"mono.mp3", "sine=frequency=440:sample_rate=44100:duration=1,volume=7", "-ac 1 -c:a libmp3lame -b:a 96k", 44100,
       1, ""},
  };
  for (const Case& c : cases) {
    const std::string path = folder.generate(c.name, c.source, c.output);
    const PcmAudio pcm = decodeAudioFile(path);
    const testing::ProbedPackets packets = testing::probePackets(path);
    const Mp3StreamInfo stream = readMp3FileInfo(path).stream;
    EXPECT_EQ(pcm.reader, ReaderKind::frameMap) << c.name;
    EXPECT_EQ(pcm.sampleRate, c.rate) << c.name;
    EXPECT_EQ(pcm.channels, c.channels) << c.name;
    // Nothing is trimmed: the decode is as long as the packet count times the samples in a frame,
    // including a tag frame that ffprobe lists as a packet. Here `frames()` counts sample
    // positions, not MPEG frames.
    EXPECT_EQ(pcm.frames(), std::int64_t(packets.positions.size()) * stream.firstHeader.samplesPerFrame) << c.name;
    // The offsets are byte positions in the file, those of the first and last packets that ffprobe
    // reports.
    EXPECT_EQ(pcm.firstPacketOffset, packets.positions.front()) << c.name;
    EXPECT_EQ(pcm.lastPacketOffset, packets.positions.back()) << c.name;
    // The float samples are not kept on this path, only the 16-bit ones.
    EXPECT_TRUE(pcm.leftFloat.empty()) << c.name;
    expectSamplesFollow(pcm, testing::ffmpegFloats(path, true, c.decoder), truncateSample, c.name);
  }
  const PcmAudio mono = decodeAudioFile(folder.path("mono.mp3"));
  EXPECT_EQ(mono.left, mono.right);
  // lavfi's sine peaks at one eighth of full scale, so `volume=7` gives 0.875. The threshold is
  // 0.8 of full scale, about 26214; a tone mixed 3 dB down would reach about 20300 and fail.
  // Looking at positive peaks is enough because a sine is symmetrical.
  std::int16_t loudest = 0;
  for (const std::int16_t sample : mono.left) loudest = std::max<std::int16_t>(loudest, sample);
  EXPECT_GT(loudest, 0.8 * 32768);  // 0.875 encoded; 3 dB down would be 0.62
}

TEST(AnalysisDecode, FilesThePlatformDecoderReadsAreRoundedAndTrimmed) {
  const TempFolder folder("decode-core-audio");
  struct Case {
    const char* name;
    const char* source;
    const char* output;
    std::int64_t skip;  // the platform decoder's start delay
    const char* decoder;
  };
  const Case cases[] = {
      {"mpeg25.mp3", "sine=frequency=440:sample_rate=8000:duration=1", "-ac 1 -c:a libmp3lame -b:a 16k", 529, ""},
      {"layer2-22050.mp2", "sine=frequency=440:sample_rate=22050:duration=1", "-ac 2 -c:a mp2 -b:a 64k -f mp2", 241,
       "mp2float"},
  };
  for (const Case& c : cases) {
    const std::string path = folder.generate(c.name, c.source, c.output);
    const PcmAudio pcm = decodeAudioFile(path);
    // Checked first, because the rounding and the shift expected below belong to this reader.
    ASSERT_EQ(pcm.reader, ReaderKind::coreAudio) << c.name;
    const std::vector<float> floats = testing::ffmpegFloats(path, true, c.decoder);
    const std::int64_t decoded = static_cast<std::int64_t>(floats.size() / 2);
    // Neither file has a LAME tag: the length stays, shifted by the delay and zero-filled at the end.
    ASSERT_EQ(pcm.frames(), decoded) << c.name;
    std::size_t wrong = 0;
    for (std::int64_t i = 0; i < decoded; ++i) {
      // Position i of the decode is position i + skip of the CLI's. With a skip of 529, the first
      // left sample is compared with floats[1058], and the last 529 positions must be 0.
      const std::int64_t from = i + c.skip;
      const std::int16_t left = from < decoded ? roundSample(floats[2 * from]) : 0;
      const std::int16_t right = from < decoded ? roundSample(floats[2 * from + 1]) : 0;
      wrong += pcm.left[i] != left || pcm.right[i] != right;
    }
    EXPECT_EQ(wrong, 0u) << c.name;
  }
}

TEST(AnalysisDecode, OtherFormatsAreTruncatedWithoutOffsetsAndKeepFloatsOnlyForTheConverter) {
  const TempFolder folder("decode-other");
  struct Case {
    const char* name;
    const char* source;
    const char* output;
    int rate;
    // In these cases floats are kept where three things meet: more than 16 bits per sample, a rate
    // that must be converted, and a rate that is a multiple of 50 Hz. So 96000 and 22050 qualify
    // at 24 and 32 bits. 48000 needs no conversion, 11025 and 12345 are not multiples of 50, and
    // the 16-bit files have nothing to lose.
    bool keepsFloats;
  };
  const Case cases[] = {
      {"24bit-96k.flac", "sine=frequency=1000:sample_rate=96000:duration=0.5", "-ac 2 -c:a flac -sample_fmt s32", 96000,
       true},
      {"24bit-48k.flac", "sine=frequency=1000:sample_rate=48000:duration=0.5", "-ac 2 -c:a flac -sample_fmt s32", 48000,
       false},
      {"16bit-96k.flac", "sine=frequency=1000:sample_rate=96000:duration=0.5", "-ac 2 -c:a flac -sample_fmt s16", 96000,
       false},
      {"24bit-11025.wav", "sine=frequency=1000:sample_rate=11025:duration=0.5", "-ac 2 -c:a pcm_s24le", 11025, false},
      {"24bit-12345.wav", "sine=frequency=1000:sample_rate=12345:duration=0.5", "-ac 2 -c:a pcm_s24le", 12345, false},
      {"s32-22050.wav", "sine=frequency=1000:sample_rate=22050:duration=0.5", "-ac 2 -c:a pcm_s32le", 22050, true},
      {"16bit-44100.wav", kTone, "-ac 1 -c:a pcm_s16le", 44100, false},
  };
  for (const Case& c : cases) {
    const std::string path = folder.generate(c.name, c.source, c.output);
    const PcmAudio pcm = decodeAudioFile(path);
    EXPECT_EQ(pcm.reader, ReaderKind::direct) << c.name;
    // This reader reports no packet positions; -1 stands for none, since 0 is a valid offset.
    EXPECT_EQ(pcm.firstPacketOffset, -1) << c.name;
    EXPECT_EQ(pcm.lastPacketOffset, -1) << c.name;
    EXPECT_EQ(pcm.sampleRate, c.rate) << c.name;
    const std::vector<float> floats = testing::ffmpegFloats(path, false);
    expectSamplesFollow(pcm, floats, truncateSample, c.name);
    // Must precede the loop, which indexes the CLI's floats by this size. Where no floats are kept
    // the size is 0 and the loop does nothing.
    ASSERT_EQ(pcm.leftFloat.size(), c.keepsFloats ? pcm.left.size() : 0) << c.name;
    for (std::size_t i = 0; i < pcm.leftFloat.size(); ++i) {
      // Exact equality: the kept floats are the decoder's own values, with no rule applied.
      ASSERT_EQ(pcm.leftFloat[i], floats[2 * i]) << c.name << " " << i;
      ASSERT_EQ(pcm.rightFloat[i], floats[2 * i + 1]) << c.name << " " << i;
    }
  }
}

// A header that claims far more audio than the file holds reserves no more than the file's bytes can
// give, and the decode is the audio that is there.
TEST(AnalysisDecode, AClaimedLengthBeyondTheFileReservesOnlyWhatItsBytesCanHold) {
  const TempFolder folder("decode-claimed-length");
  const std::string honest = folder.generate("honest.flac", "sine=frequency=1000:sample_rate=96000:duration=0.5",
                                             "-ac 2 -c:a flac -sample_fmt s32");
  std::ifstream in(honest, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The patch below touches bytes 21 to 25, so the file needs at least 26 bytes.
  ASSERT_GT(bytes.size(), 26u);
  // STREAMINFO (from byte 8) ends its bytes 10 to 17 with the 36-bit sample count: all ones, some
  // two hundred hours at 96 kHz.
  bytes[8 + 13] |= 0x0F;
  // These four bytes and the low half of the byte before them make up the 36 bits. That byte is
  // combined with OR because its upper half belongs to the sample size, which must stay as it was.
  for (std::size_t i = 8 + 14; i < 8 + 18; ++i) bytes[i] = 0xFF;
  const std::string claimed = folder.write("claimed.flac", bytes);

  const PcmAudio expected = decodeAudioFile(honest);
  const PcmAudio pcm = decodeAudioFile(claimed);
  // Half a second at 96 kHz, and not the 2^36 - 1 samples the header now claims.
  ASSERT_EQ(pcm.frames(), 48000);
  EXPECT_EQ(pcm.left, expected.left);
  EXPECT_EQ(pcm.leftFloat, expected.leftFloat);
  // At most 16 samples for each byte of the file. Capacity is compared, not size, because an
  // oversized reservation would leave the size right.
  const std::size_t limit = 16 * bytes.size();
  EXPECT_LE(pcm.left.capacity(), limit);
  EXPECT_LE(pcm.right.capacity(), limit);
  EXPECT_LE(pcm.leftFloat.capacity(), limit);
  EXPECT_LE(pcm.rightFloat.capacity(), limit);
}

// A rate no waveform can be computed at is refused before the decode reserves room for it: a header
// stating two billion samples a second would otherwise reserve by that rate.
TEST(AnalysisDecode, ARateBeyondWhatTheWaveformsTakeIsRefusedBeforeDecoding) {
  const TempFolder folder("decode-stated-rate");
  const std::string honest = folder.generate("honest.wav", "sine=frequency=1000:sample_rate=44100:duration=2",
                                             "-ac 2 -c:a pcm_s16le");
  std::ifstream in(honest, std::ios::binary);
  const Bytes original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Works on a fresh copy of the honest file for each rate, and only the rate field changes.
  const auto withRate = [&](std::uint32_t rate) {
    Bytes bytes = original;
    // The end pointer stops before the literal's terminating zero, so four characters are searched
    // for.
    const std::size_t fmt = std::search(bytes.begin(), bytes.end(), "fmt ", "fmt " + 4) - bytes.begin();
    // The rate sits 12 bytes from the start of the chunk: 4 for its name, 4 for its length, 2 for
    // the format and 2 for the channel count. It is stored low byte first.
    for (int i = 0; i < 4; ++i) bytes[fmt + 12 + i] = static_cast<std::uint8_t>(rate >> (8 * i));
    return bytes;
  };
  struct Case {
    std::uint32_t rate;
    bool refused;
  };
  // 4000 and 768000 are the limits still accepted; 3999 and 768001 lie one step outside them.
  for (const Case c : {Case{2000000000, true}, Case{768001, true}, Case{3999, true}, Case{768000, false}, Case{4000, false}}) {
    const Bytes bytes = withRate(c.rate);
    const std::string path = folder.write("stated-" + std::to_string(c.rate) + ".wav", bytes);
    const std::string refusal = "cannot analyse audio at " + std::to_string(c.rate) + " Hz";
    // Decoding a path and decoding bytes must refuse alike, with the same message.
    for (const bool fromBytes : {false, true}) {
      try {
        const PcmAudio pcm = fromBytes ? decodeAudioBytes(bytes) : decodeAudioFile(path);
        // Reached only when nothing was thrown, so a rate that should have been refused fails
        // here.
        EXPECT_FALSE(c.refused) << c.rate << " decoded at " << pcm.sampleRate;
        EXPECT_EQ(pcm.sampleRate, static_cast<std::int32_t>(c.rate));
        // Two seconds at the original 44100 Hz. The count depends on the sample data, not on the
        // stated rate.
        EXPECT_EQ(pcm.frames(), 88200) << c.rate;
      } catch (const std::invalid_argument& error) {
        EXPECT_TRUE(c.refused) << error.what();
        EXPECT_EQ(std::string(error.what()), refusal);
      }
    }
  }
}

TEST(AnalysisDecode, ReadsTheFirstAudioStreamAfterAVideoStream) {
  const TempFolder folder("decode-video-first");
  const std::string audio = folder.generate("tone.m4a", kTone, "-ac 2 -c:a aac -b:a 96k");
  const std::string path = folder.path("video-first.mp4");
  // The order of the `-map` options puts the video first in the output. The audio is copied, not
  // encoded again.
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'color=c=blue:s=32x32:d=1:r=5' -i '" +
                              audio + "' -map 0:v -map 1:a -c:v mjpeg -c:a copy -shortest '" + path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Confirms the stream order; with the audio first, the decode below would prove nothing.
  ASSERT_EQ(testing::commandOutput("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + path + "'"),
            "video\naudio\n");
  const PcmAudio pcm = decodeAudioFile(path);
  EXPECT_EQ(pcm.sampleRate, 44100);
  expectSamplesFollow(pcm, testing::ffmpegFloats(path, true), truncateSample, "video-first.mp4");

  // An MP3 with cover art in its ID3v2 tag.
  const std::string mp3 = folder.generate("tone.mp3", kTone, "-ac 2 -c:a libmp3lame -b:a 128k");
  const std::string cover = folder.generate("cover.png", "color=c=red:s=64x64:d=1", "-frames:v 1");
  const std::string covered = folder.path("covered.mp3");
  // The picture is mapped after the audio and marked as attached, which makes it cover art inside
  // the tag.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -i '" + mp3 + "' -i '" + cover +
                         "' -map 0 -map 1 -c copy -disposition:v attached_pic -id3v2_version 3 '" + covered + "'")
                            .c_str()),
            0);
  const PcmAudio art = decodeAudioFile(covered);
  EXPECT_EQ(art.reader, ReaderKind::frameMap);
  // The first frame lies behind the tag holding the picture, so the expected offset comes from
  // ffprobe and is not 0.
  EXPECT_EQ(art.firstPacketOffset, testing::probePackets(covered).positions.front());
  // The cover must not add or remove any audio.
  EXPECT_EQ(art.frames(), decodeAudioFile(mp3).frames());
}

TEST(AnalysisDecode, APacketThatStartsWithZeroBytesIsPlacedAtItsFrame) {
  const TempFolder folder("decode-zeros");
  testing::MpegBuilder b;
  b.frames({}, 8);
  // The zeros lie between the eighth frame and the last one, so the last packet starts with them.
  b.zeros(50);
  const std::int64_t last = b.frame({});
  const std::string path = folder.write("gap.mp3", b.bytes());
  const PcmAudio pcm = decodeAudioFile(path);
  // The gap costs no frame: eight before it and one behind it, 1152 samples each.
  ASSERT_EQ(pcm.frames(), 9 * 1152);
  EXPECT_EQ(pcm.firstPacketOffset, 0);
  // ffprobe puts the packet at the start of the zeros, 50 bytes before its frame header. With
  // 417-byte frames that is 3336, while the decode must report 3386.
  EXPECT_EQ(testing::probePackets(path).positions.back(), last - 50);
  EXPECT_EQ(pcm.lastPacketOffset, last);
}

TEST(AnalysisDecode, WhatCannotBeDecodedGivesAnEmptyRecordAtOnce) {
  const TempFolder folder("decode-nothing");
  const std::string mp3 = folder.generate("tone.mp3", kTone, "-c:a libmp3lame");
  const std::string text = folder.write("notes.mp3", Bytes(2000, 'x'));
  // The playlist's content is the path of a file that does decode, so following it would give
  // audio.
  const std::string playlist = folder.write("list.m3u", Bytes(mp3.begin(), mp3.end()));
  // Opening a named pipe for reading normally waits for a writer, and there is none here. This is
  // what the time limit below is about.
  const std::string fifo = folder.path("pipe.mp3");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Besides the missing file, the text, the playlist and the pipe, the list holds the folder
  // itself and two strings that begin with an ffmpeg protocol prefix.
  for (const std::string& path : {folder.path("missing.mp3"), text, playlist, fifo, folder.path(""),
                                  "concat:" + mp3 + "|" + mp3, std::string("file:") + mp3 + "\xff"}) {
    const auto start = std::chrono::steady_clock::now();
    const PcmAudio pcm = decodeAudioFile(path);
    EXPECT_TRUE(pcm.left.empty()) << path;
    // An empty record still carries a usable rate, 44100, and names the direct reader.
    EXPECT_EQ(pcm.sampleRate, 44100) << path;
    EXPECT_EQ(pcm.reader, ReaderKind::direct) << path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << path;
  }
  // The MP3 on its own does decode, so the paths built from it above gave nothing because of their
  // form, not because of the file.
  EXPECT_FALSE(decodeAudioFile(mp3).left.empty());
}

TEST(AnalysisDecode, BytesInMemoryDecodeAsTheFileDoes) {
  const TempFolder folder("decode-bytes");
  // The three files take the three readers: the frame map, the platform decoder for 8000 Hz
  // MPEG-2.5, and the direct one for FLAC.
  for (const auto& [name, output] : {std::pair{"cbr.mp3", "-ac 2 -c:a libmp3lame -b:a 128k"},
                                     std::pair{"mpeg25.mp3", "-ac 1 -ar 8000 -c:a libmp3lame -b:a 16k"},
                                     std::pair{"tone.flac", "-ac 2 -c:a flac"}}) {
    const std::string path = folder.generate(name, kTone, output);
    const PcmAudio fromFile = decodeAudioFile(path);
    const Bytes bytes = testing::readFile(path);
    const PcmAudio fromBytes = decodeAudioBytes(bytes);
    EXPECT_EQ(fromBytes.left, fromFile.left) << name;
    EXPECT_EQ(fromBytes.right, fromFile.right) << name;
    EXPECT_EQ(fromBytes.reader, fromFile.reader) << name;
    EXPECT_EQ(fromBytes.firstPacketOffset, fromFile.firstPacketOffset) << name;
  }
  // Empty input gives an empty record and does not throw.
  EXPECT_TRUE(decodeAudioBytes({}).left.empty());
}

}  // namespace
}  // namespace tessaro::exporter::rekordbox
