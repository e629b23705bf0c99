// The MPEG frame scans: rekordbox's frame map and the standard decoder's view, on streams built byte
// by byte for the edge cases and on files the ffmpeg CLI wrote, checked against ffprobe.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "audio_test_files.h"
#include "rekordbox-addon/audio/mpeg/mp3_file.h"
#include "rekordbox-addon/audio/mpeg/mp3_stream_scan.h"

namespace tessaro::exporter::rekordbox {
namespace {

using testing::FrameSpec;
using testing::MpegBuilder;

// Runs scanMp3Stream over streams laid out by MpegBuilder and over files encoded by ffmpeg, and
// compares the two views it returns. The frame map (frameOffsets and the map fields) follows
// rekordbox's rules, while firstFrameOffset, lastFrameOffset and frameCount follow a standard
// decoder, so the two may disagree on one stream. The builder returns the offset of each piece it
// appends, and the tests use these as expected positions. Other tests cover the parts around the
// scan: header parsing, frame counting between offsets, sample trimming, and the file functions
// that choose a reader.
Mp3StreamInfo scan(const MpegBuilder& builder) {
  return scanMp3Stream(builder.bytes().data(), builder.size());
}

// The length is 144 * 128000 / 44100 = 417.9, rounded down; most offsets below are multiples of
// it.
constexpr FrameSpec kStereo128{};  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz: 417 bytes

TEST(MpegHeaderParse, SizesFramesByTheStandardFormulas) {
  struct Case {
    FrameSpec spec;
    int version, layer, rate, samples, kbps;
    std::int64_t bytes;
  };
  const Case cases[] = {
      {{1, 3, 9, 0, 0, 0}, 1, 3, 44100, 1152, 128, 417},
      {{1, 3, 9, 0, 1, 0}, 1, 3, 44100, 1152, 128, 418},
      {{1, 3, 14, 1, 0, 0}, 1, 3, 48000, 1152, 320, 960},
      {{2, 3, 8, 0, 0, 3}, 2, 3, 22050, 576, 64, 208},
      {{25, 3, 8, 2, 0, 3}, 25, 3, 8000, 576, 64, 576},
      {{1, 2, 9, 0, 0, 0}, 1, 2, 44100, 1152, 160, 522},
      {{2, 2, 8, 0, 0, 0}, 2, 2, 22050, 1152, 64, 417},
      {{1, 1, 1, 1, 0, 0}, 1, 1, 48000, 384, 32, 32},
      {{1, 1, 1, 0, 1, 0}, 1, 1, 44100, 384, 32, 36},
  };
  for (const Case& c : cases) {
    MpegHeader header;
    ASSERT_EQ(parseMpegHeader(testing::headerWord(c.spec), header), kSizedHeader);
    EXPECT_EQ(header.version, c.version);
    EXPECT_EQ(header.layer, c.layer);
    EXPECT_EQ(header.sampleRate, c.rate);
    EXPECT_EQ(header.samplesPerFrame, c.samples);
    EXPECT_EQ(header.bitrateKbps, c.kbps);
    EXPECT_EQ(header.frameBytes, c.bytes) << c.spec.version << " layer " << c.spec.layer;
  }
  MpegHeader header;
  // Bitrate index 0 means free format: the header is valid but gives no bitrate to compute a
  // length from, hence the separate result and a length of 0.
  EXPECT_EQ(parseMpegHeader(testing::headerWord({1, 3, 0, 0, 0, 0}), header), kFreeFormatHeader);
  EXPECT_EQ(header.frameBytes, 0);
  // The words break one field or more each: in order, the reserved version, the reserved layer,
  // bitrate index 15, the reserved sample rate index and a sync pattern without its top bit.
  for (const std::uint32_t invalid : {0xFFE00000u | (1u << 19), 0xFFFB0000u & ~(3u << 17), 0xFFFBF000u, 0xFFFB9C00u,
                                      0x7FFB9000u}) {
    EXPECT_EQ(parseMpegHeader(invalid, header), kInvalidHeader) << std::hex << invalid;
    // The header object is reused across calls, so a refused word has to reset the version rather
    // than leave an earlier one standing.
    EXPECT_EQ(header.version, 0);
  }
}

TEST(FrameMapScan, ALameInfoFrameOpensTheMapAndCountsOneFrameOfSamples) {
  MpegBuilder b;
  b.id3v2(4, 100);
  // The byte count covers the tag frame and the 20 audio frames, while the frame count leaves the
  // tag frame out.
  const std::int64_t info = b.tagFrame(kStereo128, "Info", 20, 21 * 417, "LAME3.100", 576, 1000);
  const std::int64_t audio = b.frames(kStereo128, 20);
  const Mp3StreamInfo s = scan(b);
  ASSERT_TRUE(s.frameMapFound);
  ASSERT_EQ(s.frameOffsets.size(), 21u);
  EXPECT_EQ(s.frameOffsets.front(), info);
  EXPECT_EQ(s.frameOffsets[1], audio);
  // The map treats the tag frame as one frame of samples, so audio in the map starts 1152 samples
  // later than in the standard view, which begins at the first audio frame.
  EXPECT_EQ(s.tagSamples, 1152);
  EXPECT_FALSE(s.vbrTagFrame);
  EXPECT_EQ(s.leadingTagFrames, 1);
  EXPECT_FALSE(s.hiddenTagFrame);
  EXPECT_EQ(s.firstAudioFrameOffset, audio);
  EXPECT_EQ(s.mapVersion, 1);
  EXPECT_EQ(s.mapLayer, 3);
  EXPECT_EQ(s.mapSampleRate, 44100);
  EXPECT_EQ(s.samplesPerFrame, 1152);
  EXPECT_EQ(s.tagKind, 2);
  EXPECT_EQ(s.tagOffset, info);
  EXPECT_EQ(s.tagFrames, 20u);
  EXPECT_EQ(s.encoder, "LAME3.100");
  EXPECT_EQ(s.encoderDelay, 576);
  EXPECT_EQ(s.encoderPadding, 1000);
  // The encoder delay of 576 plus the 529 samples of the decoder's own delay.
  EXPECT_EQ(s.gaplessTrimSamples, 1105);
  EXPECT_EQ(s.firstFrameOffset, audio);
  EXPECT_EQ(s.lastFrameOffset, audio + 19 * 417);
  EXPECT_EQ(s.frameCount, 20);
  EXPECT_EQ(s.issue, FrameMapIssue::NONE);
  EXPECT_EQ(readerKindOf(s), ReaderKind::frameMap);
}

TEST(FrameMapScan, AXingFrameWithoutAFrameCountIsAHiddenTagFrame) {
  MpegBuilder b;
  // Negative counts leave both fields out of the tag.
  const std::int64_t xing = b.tagFrame(kStereo128, "Xing", -1, -1);
  const std::int64_t audio = b.frames(kStereo128, 10);
  const Mp3StreamInfo s = scan(b);
  ASSERT_TRUE(s.frameMapFound);
  EXPECT_EQ(s.frameOffsets.front(), xing);
  // Without a frame count the map still opens at this frame but adds no tag samples;
  // hiddenTagFrame is what records that its first entry holds no audio.
  EXPECT_EQ(s.tagSamples, 0);
  EXPECT_EQ(s.leadingTagFrames, 0);
  EXPECT_TRUE(s.hiddenTagFrame);
  EXPECT_EQ(s.firstAudioFrameOffset, audio);
  EXPECT_EQ(s.tagKind, 1);
  EXPECT_FALSE(s.hasFrameCount);
  // Without counts the standard scan decodes the tag frame as audio.
  EXPECT_EQ(s.firstFrameOffset, xing);
  // The ten audio frames and the tag frame itself.
  EXPECT_EQ(s.frameCount, 11);
}

TEST(FrameMapScan, AXingFrameWithAFrameCountIsAVbrTagFrame) {
  MpegBuilder b;
  b.tagFrame(kStereo128, "Xing", 10, 11 * 417);
  const std::int64_t audio = b.frames(kStereo128, 10);
  const Mp3StreamInfo s = scan(b);
  ASSERT_TRUE(s.frameMapFound);
  EXPECT_EQ(s.tagSamples, 1152);
  // The kind of tag decides this flag: an Info frame with a frame count leaves it false, although
  // both add 1152 samples.
  EXPECT_TRUE(s.vbrTagFrame);
  EXPECT_EQ(s.leadingTagFrames, 1);
  EXPECT_EQ(s.firstAudioFrameOffset, audio);
  EXPECT_EQ(s.firstFrameOffset, audio);
}

TEST(FrameMapScan, IssuesComeFromTheDecoderHeaderFirst) {
  struct Case {
    const char* name;
    FrameSpec spec;
    int count;
    bool mapped;
    FrameMapIssue issue;
    ReaderKind reader;
  };
  const Case cases[] = {
      {"MPEG-2.5 at 8000 Hz", {25, 3, 8, 2, 0, 3}, 30, false, FrameMapIssue::MPEG25, ReaderKind::coreAudio},
      {"MPEG-2 Layer II", {2, 2, 8, 0, 0, 0}, 30, false, FrameMapIssue::MPEG2_LAYER2, ReaderKind::coreAudio},
      {"MPEG-2 Layer III", {2, 3, 8, 0, 0, 3}, 30, true, FrameMapIssue::NONE, ReaderKind::frameMap},
      {"MPEG-1 Layer II", {1, 2, 9, 0, 0, 0}, 30, true, FrameMapIssue::NONE, ReaderKind::frameMap},
      {"MPEG-1 Layer I at 48000 Hz", {1, 1, 1, 1, 0, 0}, 30, true, FrameMapIssue::LAYER1, ReaderKind::frameMap},
  };
  for (const Case& c : cases) {
    MpegBuilder b;
    b.frames(c.spec, c.count);
    const Mp3StreamInfo s = scan(b);
    EXPECT_EQ(s.frameMapFound, c.mapped) << c.name;
    EXPECT_EQ(s.issue, c.issue) << c.name;
    EXPECT_EQ(readerKindOf(s), c.reader) << c.name;
    EXPECT_EQ(s.frameCount, c.count) << c.name;
  }
}

TEST(FrameMapScan, LayerOneAt48000HzMapsEveryThirdFrameAsSilence) {
  const FrameSpec layer1{1, 1, 1, 1, 0, 0};  // 32 bytes, 96 by the Layer III formula
  MpegBuilder b;
  b.frames(layer1, 30);
  const Mp3StreamInfo s = scan(b);
  ASSERT_TRUE(s.frameMapFound);
  // The 30 frames take 960 bytes, and steps of 96 give ten entries, at 0, 96 and so on up to 864.
  // Each step lands on a real header because 96 is three times 32.
  ASSERT_EQ(s.frameOffsets.size(), 10u);
  for (std::size_t i = 0; i < s.frameOffsets.size(); ++i) EXPECT_EQ(s.frameOffsets[i], std::int64_t(96 * i));
  EXPECT_EQ(s.mapLayer, 1);
  // One map entry stands for 1152 samples, the length of the three 384-sample frames it spans.
  EXPECT_EQ(s.samplesPerFrame, 1152);
  EXPECT_TRUE(isSilentLayer1Map(s));
}

TEST(FrameMapScan, NeedsThreeMatchingHeadersBeforeTheEndOrATag) {
  {
    MpegBuilder b;
    b.frames(kStereo128, 2);
    const Mp3StreamInfo s = scan(b);
    EXPECT_FALSE(s.frameMapFound);
    EXPECT_TRUE(s.frameOffsets.empty());
    EXPECT_EQ(s.issue, FrameMapIssue::NO_FRAME_MAP);
    // A header was found but no map, which sends the file to Core Audio; the last case here has no
    // header at all and goes the other way.
    EXPECT_EQ(readerKindOf(s), ReaderKind::coreAudio);
  }
  {
    MpegBuilder b;
    b.frames(kStereo128, 2);
    // With the 125 zeros this makes a 128-byte ID3v1 tag, which does not count as the third
    // header.
    b.raw({'T', 'A', 'G'});
    b.zeros(125);
    EXPECT_FALSE(scan(b).frameMapFound);
  }
  {
    MpegBuilder b;
    b.frames(kStereo128, 3);
    EXPECT_TRUE(scan(b).frameMapFound);
  }
  {
    // Nothing MPEG at all: no header either, so rekordbox reads it along its (empty) map.
    MpegBuilder b;
    b.raw({'R', 'I', 'F', 'F'});
    b.zeros(4000);
    const Mp3StreamInfo s = scan(b);
    EXPECT_FALSE(s.frameMapFound);
    EXPECT_EQ(s.firstHeader.version, 0);
    EXPECT_EQ(s.firstFrameOffset, -1);
    EXPECT_EQ(s.issue, FrameMapIssue::NO_FRAME_MAP);
    EXPECT_EQ(readerKindOf(s), ReaderKind::frameMap);
  }
}

TEST(FrameMapScan, AShortRunRestartsAfterItsLastFrameAndALongOneSkipsFourMismatches) {
  FrameSpec joint = kStereo128;
  joint.mode = 1;
  {
    MpegBuilder b;
    // Three frames are too short a run to survive the change of channel mode, so the map starts
    // over and keeps just the six joint-stereo frames.
    b.frames(kStereo128, 3);
    const std::int64_t second = b.frames(joint, 6);
    const Mp3StreamInfo s = scan(b);
    ASSERT_TRUE(s.frameMapFound);
    EXPECT_EQ(s.restarts, 1);
    EXPECT_EQ(s.frameOffsets.size(), 6u);
    EXPECT_EQ(s.frameOffsets.front(), second);
    EXPECT_EQ(s.mapChannelMode, 1);
  }
  {
    MpegBuilder b;
    // Four frames are enough to hold the map. Four of the five joint-stereo headers are skipped,
    // the fifth ends the map, and the last three stereo frames are not reached.
    b.frames(kStereo128, 4);
    b.frames(joint, 5);
    b.frames(kStereo128, 3);
    const Mp3StreamInfo s = scan(b);
    ASSERT_TRUE(s.frameMapFound);
    EXPECT_EQ(s.frameOffsets.size(), 4u);
    EXPECT_EQ(s.skippedHeaders, 4);
    EXPECT_EQ(s.mapChannelMode, 0);
  }
  {
    // A matching header between the mismatches starts their count again.
    MpegBuilder b;
    b.frames(kStereo128, 4);
    b.frames(joint, 4);
    b.frames(kStereo128, 1);
    b.frames(joint, 4);
    b.frames(kStereo128, 2);
    const Mp3StreamInfo s = scan(b);
    // The entries are the 4 + 1 + 2 stereo frames and the skips are 4 + 4. Without the new start
    // of the count, the fifth mismatch would have ended the map at five entries.
    EXPECT_EQ(s.frameOffsets.size(), 7u);
    EXPECT_EQ(s.skippedHeaders, 8);
  }
}

TEST(FrameMapScan, ATruncatedId3HeaderAtTheEndDiscardsTheMap) {
  MpegBuilder b;
  b.frames(kStereo128, 5);
  // Seven bytes, three short of a full ID3v2 header. The standard count below stays at 5, so this
  // affects the map alone.
  b.raw({'I', 'D', '3', 4, 0, 0, 0});
  const Mp3StreamInfo s = scan(b);
  EXPECT_FALSE(s.frameMapFound);
  EXPECT_TRUE(s.frameOffsets.empty());
  EXPECT_EQ(s.frameCount, 5);
}

TEST(FrameMapScan, AnId3v24FooterIsSkippedByTheDecoderAndResyncedByTheMap) {
  MpegBuilder b;
  // Header, body and footer take 10 + 64 + 10 = 84 bytes, and the size field of such a tag leaves
  // out the footer. A skip by that size alone ends ten bytes before the Info frame.
  b.id3v2(4, 64, true);
  const std::int64_t info = b.tagFrame(kStereo128, "Info", 8, 9 * 417);
  b.frames(kStereo128, 8);
  const Mp3StreamInfo s = scan(b);
  ASSERT_TRUE(s.frameMapFound);
  EXPECT_EQ(s.frameOffsets.front(), info);
  EXPECT_EQ(s.tagKind, 2);  // read only where the decoder's skip of tag and footer lands
  EXPECT_EQ(s.tagOffset, info);
  EXPECT_EQ(s.firstFrameOffset, info + 417);
}

TEST(FrameMapScan, AByteCountFarBelowTheDataMakesTheFrameCountUntrusted) {
  // The first count, 8757, is the true length of the 21 frames; 1000 covers little more than two
  // of them.
  for (const auto& [bytes, trusted] : {std::pair{21 * 417, true}, std::pair{1000, false}}) {
    MpegBuilder b;
    b.tagFrame(kStereo128, "Info", 20, bytes);
    b.frames(kStereo128, 20);
    const Mp3StreamInfo s = scan(b);
    EXPECT_TRUE(s.hasFrameCount);
    EXPECT_EQ(s.tagBytes, std::uint32_t(bytes));
    // A distrusted count reads as 0 while hasFrameCount stays true, so code that uses tagFrames
    // cannot rely on that flag alone.
    EXPECT_EQ(s.tagFrames, trusted ? 20u : 0u) << bytes;
  }
}

TEST(DecodableFrames, ATruncatedLastFrameCountsUnlessATrailingTagStartsWhereTheScanStands) {
  struct Case {
    const char* name;
    Bytes tail;
    bool counted;
  };
  Bytes header(4);
  const std::uint32_t word = testing::headerWord(kStereo128);
  // MPEG headers are stored with the high byte first, so the shifts run 24, 16, 8, 0.
  for (int i = 0; i < 4; ++i) header[i] = std::uint8_t(word >> (24 - 8 * i));
  const auto tailOf = [&](Bytes prefix, std::size_t total) {
    Bytes tail = prefix;
    // Places the header at offset 13 in each tail, past the longest prefix of eight bytes. The
    // cases then differ in what stands before the header and in the total length.
    tail.resize(13, 0);
    tail.insert(tail.end(), header.begin(), header.end());
    tail.resize(total, 0);
    return tail;
  };
  // None of the tails has room for a whole 417-byte frame, so a sixth frame in the count is a cut
  // one. The last tail is just the four header bytes.
  const Case cases[] = {
      {"zeros before a cut frame", tailOf({}, 128), true},
      {"TAG with 128 bytes left", tailOf({'T', 'A', 'G'}, 128), false},
      {"TAG with 127 bytes left", tailOf({'T', 'A', 'G'}, 127), false},
      {"APETAGEX with 32 bytes left", tailOf({'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'}, 32), false},
      {"a cut frame right away", Bytes(header.begin(), header.end()), true},
  };
  for (const Case& c : cases) {
    MpegBuilder b;
    b.frames(kStereo128, 5);
    b.raw(c.tail);
    const Mp3StreamInfo s = scan(b);
    // "TAG" with fewer than 128 bytes is no trailing tag, but its bytes are not zero either.
    EXPECT_EQ(s.frameCount, c.counted ? 6 : 5) << c.name;
  }
}

TEST(FrameChain, CountsFramesBothWaysAndRefusesWhatDoesNotChain) {
  MpegBuilder b;
  const std::int64_t first = b.frames(kStereo128, 4);
  const std::uint32_t freeFormat = testing::headerWord({1, 3, 0, 0, 0, 0});
  const std::int64_t free = b.raw({std::uint8_t(freeFormat >> 24), std::uint8_t(freeFormat >> 16),
                                   std::uint8_t(freeFormat >> 8), std::uint8_t(freeFormat)});
  // Keeps the later target, ten bytes past the free-format header, inside the stream, so that its
  // refusal comes from the chain and not from the end of the data.
  b.zeros(400);
  const Bytes& bytes = b.bytes();
  EXPECT_EQ(countFramesBetween(bytes.data(), b.size(), first, first + 3 * 417), 3);
  // The sign gives the direction, so swapping the two positions negates the count.
  EXPECT_EQ(countFramesBetween(bytes.data(), b.size(), first + 3 * 417, first), -3);
  EXPECT_EQ(countFramesBetween(bytes.data(), b.size(), first, first), 0);
  // An offset inside a frame is not reached by stepping whole frames: the steps go from 0 straight
  // to 417.
  EXPECT_EQ(countFramesBetween(bytes.data(), b.size(), first, first + 100), kFramesDoNotChain);
  // Ending at the free-format header works because its own length is not needed; a target beyond
  // it fails, as that header gives no length to step by.
  EXPECT_EQ(countFramesBetween(bytes.data(), b.size(), first, free), 4);
  EXPECT_EQ(countFramesBetween(bytes.data(), b.size(), first, free + 10), kFramesDoNotChain);
  EXPECT_EQ(countFramesBetween(bytes.data(), b.size(), free + 10, first), kFramesDoNotChain);
  // Equal positions give 0 even when there is no data to look at.
  EXPECT_EQ(countFramesBetween(nullptr, 0, 0, 0), 0);
}

TEST(CoreAudioTrim, DropsTheDecoderDelayAndTheLameTagsPadding) {
  struct Case {
    int layer;
    std::string encoder;
    int delay, padding;
    std::int64_t decoded, skip, length;
  };
  // For Layer III with a LAME tag the skip is 576 + 529 = 1105 and the length 100000 - 576 - 1000
  // = 98424; 1000 decoded samples would go below zero and give 0. Delay and padding are ignored
  // for a Lavc tag and for Layer II, which keep the fixed skips of 529 and 241 and the full
  // length.
  const Case cases[] = {
      {3, "LAME3.100", 576, 1000, 1000, 1105, 0},
      {3, "LAME3.100", 576, 1000, 100000, 1105, 98424},
      {3, "Lavc59.37", 576, 1000, 100000, 529, 100000},
      {3, "", -1, -1, 5000, 529, 5000},
      {2, "LAME3.100", 576, 1000, 5000, 241, 5000},
      {1, "", -1, -1, 5000, 241, 5000},
      {3, "", -1, -1, -7, 529, 0},
  };
  for (const Case& c : cases) {
    Mp3StreamInfo stream;
    stream.firstHeader.layer = c.layer;
    stream.encoder = c.encoder;
    stream.encoderDelay = c.delay;
    stream.encoderPadding = c.padding;
    const SampleTrim trim = coreAudioTrim(stream, c.decoded);
    EXPECT_EQ(trim.skip, c.skip) << c.layer << " " << c.encoder;
    EXPECT_EQ(trim.length, c.length) << c.layer << " " << c.encoder;
  }
  std::vector<int> samples = {1, 2, 3, 4, 5};
  // Drops two samples, then brings the rest to five: three remain and two zeros fill the end. An
  // empty vector stays empty instead of being filled.
  applyTrim(samples, {2, 5});
  EXPECT_EQ(samples, (std::vector<int>{3, 4, 5, 0, 0}));
  std::vector<int> none;
  applyTrim(none, {2, 5});
  EXPECT_TRUE(none.empty());
}

TEST(FrameMapIssueNames, NameEachIssue) {
  EXPECT_STREQ(frameMapIssueName(FrameMapIssue::NONE), "");
  EXPECT_STREQ(frameMapIssueName(FrameMapIssue::MPEG25), "MPEG25");
  EXPECT_STREQ(frameMapIssueName(FrameMapIssue::LAYER1), "LAYER1");
  EXPECT_STREQ(frameMapIssueName(FrameMapIssue::MPEG2_LAYER2), "MPEG2_LAYER2");
  EXPECT_STREQ(frameMapIssueName(FrameMapIssue::NO_FRAME_MAP), "NO_FRAME_MAP");
  // A value outside the enumeration gives the empty name too, so it cannot be told from NONE by
  // name.
  EXPECT_STREQ(frameMapIssueName(static_cast<FrameMapIssue>(9)), "");
}

// Files the ffmpeg CLI wrote: the decoder's view must be ffprobe's.
TEST(Mp3Files, TheDecodersViewMatchesFfprobe) {
  const testing::TempFolder folder("mpeg-scan");
  struct Case {
    const char* name;
    const char* source;
    const char* output;
    bool mapped;
    FrameMapIssue issue;
    int mapRate;
  };
  const char* tone = "sine=frequency=440:sample_rate=44100:duration=1.5";
  // Where no map is expected, the rate is 0 as a placeholder and is not compared.
  const Case cases[] = {
      {"cbr.mp3", tone, "-ac 2 -c:a libmp3lame -b:a 128k", true, FrameMapIssue::NONE, 44100},
      {"stereo.mp3", tone, "-ac 2 -c:a libmp3lame -b:a 192k -joint_stereo 0", true, FrameMapIssue::NONE, 44100},
      {"vbr.mp3", tone, "-ac 2 -c:a libmp3lame -q:a 2", true, FrameMapIssue::NONE, 44100},
      {"untagged.mp3", tone, "-ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0", true,
       FrameMapIssue::NONE, 44100},
      {"mono.mp3", tone, "-ac 1 -c:a libmp3lame -b:a 64k", true, FrameMapIssue::NONE, 44100},
      {"mpeg2.mp3", "sine=frequency=440:sample_rate=22050:duration=1.5", "-ac 2 -c:a libmp3lame -b:a 64k", true,
       FrameMapIssue::NONE, 22050},
      {"mpeg25.mp3", "sine=frequency=440:sample_rate=8000:duration=1.5", "-ac 1 -c:a libmp3lame -b:a 16k", false,
       FrameMapIssue::MPEG25, 0},
      {"layer2.mp2", tone, "-ac 2 -c:a mp2 -b:a 192k -f mp2", true, FrameMapIssue::NONE, 44100},
      {"layer2-22050.mp2", "sine=frequency=440:sample_rate=22050:duration=1.5", "-ac 2 -c:a mp2 -b:a 64k -f mp2", false,
       FrameMapIssue::MPEG2_LAYER2, 0},
  };
  for (const Case& c : cases) {
    const std::string path = folder.generate(c.name, c.source, c.output);
    const Bytes bytes = testing::readFile(path);
    const Mp3StreamInfo s = scanMp3Stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    const testing::ProbedPackets packets = testing::probePackets(path);
    // front() and back() below need at least one packet, so an empty probe ends the test here.
    ASSERT_FALSE(packets.positions.empty()) << c.name;
    EXPECT_EQ(s.frameCount, static_cast<std::int64_t>(packets.positions.size())) << c.name;
    EXPECT_EQ(s.firstFrameOffset, packets.positions.front()) << c.name;
    EXPECT_EQ(s.lastFrameOffset, packets.positions.back()) << c.name;
    EXPECT_EQ(s.frameMapFound, c.mapped) << c.name;
    EXPECT_EQ(s.issue, c.issue) << c.name;
    if (c.mapped) {
      EXPECT_EQ(s.mapSampleRate, c.mapRate) << c.name;
    }
    // The skip is compared just for files in which the scan found a Xing or Info tag, since the
    // delay is read from that tag; the untagged and Layer II files pass by.
    if (s.tagKind == 1 || s.tagKind == 2) {
      EXPECT_EQ(s.gaplessTrimSamples, packets.skipSamples) << c.name;
    }
    EXPECT_TRUE(isMp3File(path)) << c.name;
  }
}

// ffmpeg writes its Info frame as plain stereo: beside joint-stereo audio rekordbox's map skips it.
TEST(Mp3Files, TheInfoFrameOpensTheMapOnlyWhenItsModeMatchesTheAudio) {
  const testing::TempFolder folder("mpeg-info");
  const char* tone = "sine=frequency=440:sample_rate=44100:duration=1";
  const std::string joint = folder.generate("joint.mp3", tone, "-ac 2 -c:a libmp3lame -b:a 128k");
  const std::string stereo = folder.generate("stereo.mp3", tone, "-ac 2 -c:a libmp3lame -b:a 128k -joint_stereo 0");
  const Mp3FileInfo jointInfo = readMp3FileInfo(joint);
  const Mp3FileInfo stereoInfo = readMp3FileInfo(stereo);
  EXPECT_EQ(jointInfo.stream.tagKind, 2);
  // The Info frame is found but is not in the map, so it adds no samples and the map opens at the
  // first audio frame. In the stereo file it takes entry 0, which moves the first audio frame to
  // entry 1.
  EXPECT_EQ(jointInfo.stream.tagSamples, 0);
  EXPECT_EQ(jointInfo.stream.frameOffsets.front(), jointInfo.stream.firstFrameOffset);
  EXPECT_EQ(stereoInfo.stream.tagSamples, 1152);
  EXPECT_EQ(stereoInfo.stream.leadingTagFrames, 1);
  EXPECT_EQ(stereoInfo.stream.frameOffsets[1], stereoInfo.stream.firstFrameOffset);
  EXPECT_EQ(stereoInfo.reader, ReaderKind::frameMap);
}

TEST(Mp3Files, FilesThatAreNotMp3OrCannotBeReadHaveNoMap) {
  const testing::TempFolder folder("mpeg-other");
  const std::string wav = folder.generate("tone.wav", "sine=duration=0.2", "-c:a pcm_s16le");
  EXPECT_FALSE(isMp3File(wav));
  EXPECT_FALSE(isMp3File(folder.path("missing.mp3")));
  // An empty name gives the path of the folder itself, so this covers a directory.
  EXPECT_FALSE(isMp3File(folder.path("")));
  const Mp3FileInfo missing = readMp3FileInfo(folder.path("missing.mp3"));
  // An unreadable file ends up like a stream without any MPEG header: frame map reader, no map,
  // and -1 as the first frame offset.
  EXPECT_EQ(missing.reader, ReaderKind::frameMap);
  EXPECT_FALSE(missing.stream.frameMapFound);
  EXPECT_EQ(missing.stream.firstFrameOffset, -1);
  // A playlist, however it is named, is not followed.
  const std::string mp3 = folder.generate("tone.mp3", "sine=duration=0.5", "-c:a libmp3lame");
  const std::string playlist = folder.write("list.mp3", Bytes{'#', 'E', 'X', 'T', 'M', '3', 'U', '\n'});
  // Appends the path of a real MP3 and closes the stream at the end of the statement, so the
  // playlist is complete and its target would decode if it were followed.
  std::ofstream(playlist, std::ios::app) << mp3 << "\n";
  EXPECT_FALSE(isMp3File(playlist));
  // ffmpeg's libraries read this prefix as a protocol that joins files; here the text has to be
  // taken as a plain path, which does not exist.
  EXPECT_FALSE(isMp3File("concat:" + mp3 + "|" + mp3));
}

}  // namespace
}  // namespace tessaro::exporter::rekordbox
