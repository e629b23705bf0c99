// Decoded audio lined up with rekordbox's frame map, the fallbacks and their warnings, the analysis
// rate and timelines moved to it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "audio_test_files.h"
#include "rekordbox-addon/audio/decoding/analysis_decoder.h"
#include "rekordbox-addon/audio/decoding/frame_map_check.h"
#include "rekordbox-addon/audio/mpeg/mp3_file.h"
#include "rekordbox-addon/audio/mpeg/mp3_stream_scan.h"

namespace tessaro::exporter::rekordbox {
namespace {

using testing::FrameSpec;
using testing::MpegBuilder;
using testing::TempFolder;

constexpr const char* kTone = "sine=frequency=440:sample_rate=44100:duration=1";
// The common end of the fallback messages. Tests compare whole messages, so the leading semicolon
// is part of it.
constexpr const char* kFollows = "; the waveforms follow the decoded audio instead";

// Keeps the scan beside the timeline made from it, so that a test can check what was found in the
// stream as well as the outcome.
struct Checked {
  Mp3StreamInfo stream;
  AnalysisTimeline timeline;
};

// Scans the built bytes, then checks that scan against the facts given. Nothing is decoded, so a
// test can state facts no decode would deliver.
Checked check(const MpegBuilder& b, DecodeFacts facts) {
  Checked result;
  result.stream = scanMp3Stream(b.bytes().data(), b.size());
  result.timeline = checkAgainstFrameMap(result.stream, b.bytes().data(), b.size(), facts);
  return result;
}

// The facts that a decode of this stream should give, estimated from the scan alone; tests use
// them where the decode is meant to agree.
DecodeFacts factsOf(const MpegBuilder& b) {
  return estimatedDecodeFacts(scanMp3Stream(b.bytes().data(), b.size()));
}

TEST(AnalysisRate, FortyFourOrFortyEightKilohertz) {
  // Not a plain matter of divisibility: 4000 divides 48000 evenly but is analysed at 44100, while
  // 8000 goes to 48000.
  const std::pair<int, int> cases[] = {{44100, 44100}, {48000, 48000}, {22050, 44100}, {11025, 44100},
                                       {96000, 48000}, {88200, 44100}, {32000, 48000}, {8000, 48000},
                                       {4000, 44100}, {768000, 48000}, {12345, 44100}, {192000, 48000}};
  for (const auto& [rate, analysed] : cases) EXPECT_EQ(analysisRate(rate), analysed) << rate;
  // One step outside each limit, then zero and a negative rate, which must be refused with the
  // same message.
  for (const int rate : {3999, 768001, 0, -44100}) {
    try {
      analysisRate(rate);
      // Reached only if the call returned instead of throwing.
      ADD_FAILURE() << rate;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), "cannot analyse audio at " + std::to_string(rate) + " Hz");
    }
  }
  // Both limits, 8000 and 200000, are included, and 8050 is the first step above the lower one.
  for (const int rate : {8000, 44100, 22050, 200000, 8050}) EXPECT_TRUE(rekordboxRateSupported(rate)) << rate;
  // 7950 and 200050 are multiples of 50 outside the range; the other three lie inside it but
  // between the steps.
  for (const int rate : {7950, 200050, 11025, 12345, 44101}) EXPECT_FALSE(rekordboxRateSupported(rate)) << rate;
}

TEST(FrameMapCheck, ATaggedConstantBitRateFileLinesUpBehindItsTagFrame) {
  const TempFolder folder("timeline-tagged");
  struct Case {
    const char* name;
    const char* output;
    // The samples the timeline has ahead of the decoded audio: one frame where the tag frame is
    // mapped, otherwise none.
    std::int64_t lead;
  };
  const Case cases[] = {
      {"stereo.mp3", "-ac 2 -c:a libmp3lame -b:a 128k -joint_stereo 0", 1152},
      {"untagged.mp3", "-ac 2 -c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0", 0},
      // ffmpeg's Info frame says plain stereo beside joint-stereo frames: rekordbox does not map it.
      {"joint.mp3", "-ac 2 -c:a libmp3lame -b:a 128k", 0},
  };
  for (const Case& c : cases) {
    const std::string path = folder.generate(c.name, kTone, c.output);
    const PcmAudio pcm = decodeAudioFile(path);
    const std::int64_t frames = pcm.frames() / 1152;
    // The division above must leave no remainder, or the frame count used in the expectations
    // would be wrong.
    ASSERT_EQ(pcm.frames(), frames * 1152) << c.name;
    const AnalysisTimeline t = timelineForFile(path, pcm);
    EXPECT_TRUE(t.frameMapped) << c.name;
    EXPECT_TRUE(t.warnings.empty()) << c.name;
    EXPECT_EQ(t.sampleRate, 44100) << c.name;
    EXPECT_EQ(t.samplesPerFrame, 1152) << c.name;
    EXPECT_EQ(t.leadSamples, c.lead) << c.name;
    EXPECT_EQ(t.decodeOffsetSamples, c.lead) << c.name;
    EXPECT_EQ(t.audioBegin, 0) << c.name;
    // The audio ends one frame before the end of the decode. For 40 decoded frames behind a tag
    // frame: 46080 samples decoded, a length of 47232, a last position of 47231 and an audio end
    // of 44928.
    EXPECT_EQ(t.audioEnd, (frames - 1) * 1152) << c.name;
    EXPECT_EQ(t.lengthSamples, frames * 1152 + c.lead) << c.name;
    EXPECT_EQ(t.lastPosition, frames * 1152 + c.lead - 1) << c.name;
  }
}

TEST(FrameMapCheck, AnMpeg2FileDoublesOnItsWayToTheAnalysisRate) {
  const TempFolder folder("timeline-mpeg2");
  const std::string path =
      folder.generate("mpeg2.mp3", "sine=frequency=440:sample_rate=22050:duration=1", "-ac 2 -c:a libmp3lame -b:a 64k");
  const PcmAudio pcm = decodeAudioFile(path);
  const AnalysisTimeline t = timelineForFile(path, pcm);
  ASSERT_TRUE(t.frameMapped);
  EXPECT_EQ(t.samplesPerFrame, 576);
  EXPECT_EQ(t.sampleRate, 22050);
  ASSERT_EQ(analysisRate(t.sampleRate), 44100);
  const AnalysisTimeline moved = timelineAtRate(t, 44100);
  EXPECT_EQ(moved.sampleRate, 44100);
  // 22050 to 44100 is a factor of exactly 2, so no rounding enters these checks.
  EXPECT_EQ(moved.lengthSamples, 2 * t.lengthSamples);
  EXPECT_EQ(moved.decodeOffsetSamples, 2 * t.decodeOffsetSamples);
  EXPECT_EQ(moved.audioBegin, 2 * t.audioBegin);
  EXPECT_EQ(moved.samplesPerFrame, 1152);
  EXPECT_EQ(moved.leadSamples, 2 * t.leadSamples);
  // The last position is the new length less one, not twice the old one: a length of 1000 ends at
  // 999 and moves to 1999, where doubling would give 1998.
  EXPECT_EQ(moved.lastPosition, t.lastPosition + t.lengthSamples);
  // The audio end is worked out again from the moved values, and it never falls before the audio's
  // beginning.
  EXPECT_EQ(moved.audioEnd, std::max(moved.audioBegin, moved.lastPosition - moved.decodeOffsetSamples));
  EXPECT_TRUE(moved.warnings.empty());
}

TEST(FrameMapCheck, FilesWithoutAFrameMapFollowThePcm) {
  const TempFolder folder("timeline-plain");
  struct Case {
    const char* name;
    const char* source;
    const char* output;
    int rate;
    int analysed;
    // Whether moving the timeline adds a warning: 11025 and 12345 Hz are not multiples of 50.
    bool unsupported;
  };
  const Case cases[] = {
      {"96k.wav", "sine=sample_rate=96000:duration=0.2", "-c:a pcm_s16le", 96000, 48000, false},
      {"11025.wav", "sine=sample_rate=11025:duration=0.2", "-c:a pcm_s16le", 11025, 44100, true},
      {"12345.flac", "sine=sample_rate=12345:duration=0.2", "-c:a flac", 12345, 44100, true},
      {"layer2-22050.mp2", "sine=sample_rate=22050:duration=0.2", "-c:a mp2 -b:a 64k -f mp2", 22050, 44100, false},
      {"mpeg25.mp3", "sine=sample_rate=8000:duration=0.2", "-c:a libmp3lame -b:a 16k", 8000, 48000, false},
  };
  for (const Case& c : cases) {
    const std::string path = folder.generate(c.name, c.source, c.output);
    const PcmAudio pcm = decodeAudioFile(path);
    ASSERT_NE(pcm.reader, ReaderKind::frameMap) << c.name;
    const AnalysisTimeline t = timelineForFile(path, pcm);
    EXPECT_EQ(t.sampleRate, c.rate) << c.name;
    // True of the two MPEG files as well: their decode already had the start delay removed, so the
    // timeline covers exactly the decoded samples.
    EXPECT_EQ(t.lengthSamples, pcm.frames()) << c.name;
    EXPECT_EQ(t.audioEnd, pcm.frames() - 1) << c.name;
    EXPECT_EQ(t.lastPosition, pcm.frames() - 1) << c.name;
    EXPECT_FALSE(t.frameMapped) << c.name;
    // The rate warning belongs to the move to another rate, so the timeline at the file's own rate
    // has none.
    EXPECT_TRUE(t.warnings.empty()) << c.name;
    ASSERT_EQ(analysisRate(c.rate), c.analysed) << c.name;
    const AnalysisTimeline moved = timelineAtRate(t, c.analysed);
    // Lengths are rounded up. At 12345 Hz a single sample would become 3.57 samples at 44100 Hz
    // and count as 4.
    EXPECT_EQ(moved.lengthSamples, (pcm.frames() * c.analysed + c.rate - 1) / c.rate) << c.name;
    ASSERT_EQ(moved.warnings.size(), c.unsupported ? 1u : 0u) << c.name;
    if (c.unsupported) {
      EXPECT_EQ(moved.warnings[0].code, "SAMPLE_RATE_UNSUPPORTED");
      EXPECT_EQ(moved.warnings[0].message,
                "rekordbox's sample-rate converter takes 8 to 200 kHz in steps of 50 Hz only, not " +
                    std::to_string(c.rate) + " Hz; the waveforms come from FFmpeg's resampler instead");
    }
  }
}

TEST(FrameMapCheck, LayerOneAudioMappedByLayerThreeSizesIsSilence) {
  const TempFolder folder("timeline-layer1");
  MpegBuilder b;
  b.frames({1, 1, 1, 1, 0, 0}, 300);
  const std::string path = folder.write("layer1.mp3", b.bytes());
  const PcmAudio pcm = decodeAudioFile(path);
  ASSERT_EQ(pcm.frames(), 300 * 384);
  ASSERT_EQ(pcm.reader, ReaderKind::frameMap);
  const AnalysisTimeline t = timelineForFile(path, pcm);
  EXPECT_TRUE(t.frameMapped);
  EXPECT_EQ(t.sampleRate, 48000);
  EXPECT_EQ(t.lengthSamples, 100 * 1152);
  EXPECT_EQ(t.audioBegin, 0);
  // Beginning and end coincide, so no audio is left although the length is kept.
  EXPECT_EQ(t.audioEnd, 0);
  ASSERT_EQ(t.warnings.size(), 1u);
  EXPECT_EQ(t.warnings[0].code, "MP3_SILENT");
  EXPECT_EQ(t.warnings[0].message,
            "rekordbox maps the MPEG Layer I frames by Layer III sizes, then drops every frame its decoder hands back "
            "as short of 1152 samples: it analyses the file as silence, and so do the waveforms");
}

TEST(FrameMapCheck, DisagreementsFallBackToTheDecodeWithTheirReason) {
  const FrameSpec frame{};
  MpegBuilder b;
  const std::int64_t first = b.frames(frame, 20);
  // The frames are 417 bytes long, so the twentieth starts 19 * 417 bytes after the first.
  const std::int64_t last = first + 19 * 417;
  const std::string prefix = "the decode does not line up with rekordbox's frame map: ";
  struct Case {
    const char* name;
    DecodeFacts facts;
    std::string detail;
  };
  // Each case changes one fact of an otherwise matching set. 20 frames of 1152 would be 23040
  // samples; the first case has 19 * 1152 = 21888.
  const Case cases[] = {
      {"one frame fewer", {first, last, 19 * 1152, 44100}, "21888 samples from 20 frames of 1152"},
      {"another rate", {first, last, 20 * 1152, 48000}, "decoded at 48000 Hz, the map runs at 44100 Hz"},
      {"no first frame", {-1, last, 20 * 1152, 44100}, "no audio frame"},
      {"no last frame", {first, -1, 20 * 1152, 44100}, "no audio frame"},
      {"inside a frame", {first + 100, last, 20 * 1152, 44100}, "the frames do not chain from byte 100"},
  };
  for (const Case& c : cases) {
    const AnalysisTimeline t = check(b, c.facts).timeline;
    const std::int64_t d = c.facts.decodedSamples;
    EXPECT_FALSE(t.frameMapped) << c.name;
    EXPECT_EQ(t.sampleRate, c.facts.sampleRate) << c.name;
    EXPECT_EQ(t.lengthSamples, d) << c.name;
    EXPECT_EQ(t.lastPosition, d > 0 ? d - 1 : 0) << c.name;
    // A fallback timeline ends its audio one frame before the end of the decode, or at 0 if less
    // than a frame was decoded. For 21888 samples that is 20736.
    EXPECT_EQ(t.audioEnd, d < 1152 ? 0 : d - 1152) << c.name;
    EXPECT_EQ(t.decodeOffsetSamples, 0) << c.name;
    ASSERT_EQ(t.warnings.size(), 1u) << c.name;
    EXPECT_EQ(t.warnings[0].code, "MP3_DECODE_MISMATCH") << c.name;
    EXPECT_EQ(t.warnings[0].message, prefix + c.detail + kFollows) << c.name;
  }
  // The same map lines up with what a decode of it delivers.
  const AnalysisTimeline lined = check(b, factsOf(b)).timeline;
  // With agreeing facts the same bytes are mapped, so the failures above came from the facts and
  // not from the stream.
  EXPECT_TRUE(lined.frameMapped);
  EXPECT_EQ(lined.audioEnd, 19 * 1152);

  // A decode of nothing but the tag frame ends before rekordbox's first audio frame.
  MpegBuilder tagged;
  // The tag states ten frames and the size of eleven, since it counts its own.
  const std::int64_t info = tagged.tagFrame(frame, "Info", 10, 11 * 417);
  tagged.frames(frame, 10);
  // First and last packet are both the tag frame, with its 1152 samples as the whole decode.
  const AnalysisTimeline early = check(tagged, {info, info, 1152, 44100}).timeline;
  ASSERT_EQ(early.warnings.size(), 1u);
  EXPECT_EQ(early.warnings[0].message, prefix + "rekordbox's first audio frame lies past the decode" + kFollows);
}

TEST(FrameMapCheck, StreamsRekordboxCannotMapFallBackWithTheIssue) {
  const std::string unmapped = "no three matching MPEG frame headers in a row: rekordbox builds no frame map";
  {
    // No frame header at all: read along an empty map.
    MpegBuilder b;
    b.zeros(5000);
    // No packet positions, but 5000 samples that still need a timeline.
    const Checked c = check(b, {-1, -1, 5000, 44100});
    ASSERT_EQ(c.timeline.warnings.size(), 1u);
    EXPECT_EQ(c.timeline.warnings[0].code, "MP3_UNSUPPORTED");
    EXPECT_EQ(c.timeline.warnings[0].message, unmapped + kFollows);
    // The same rule as for a decode that disagrees: one frame of 1152 before the end, 3848.
    EXPECT_EQ(c.timeline.audioEnd, 5000 - 1152);
  }
  {
    // A map of MPEG-1 frames, but the decoder starts on MPEG-2 Layer II frames before them.
    MpegBuilder b;
    b.frames({2, 2, 8, 0, 0, 0}, 3);
    b.frames({}, 10);
    const Checked c = check(b, factsOf(b));
    // A map was found here, so the warning must come from the issue and not from a missing map.
    ASSERT_TRUE(c.stream.frameMapFound);
    ASSERT_EQ(c.stream.issue, FrameMapIssue::MPEG2_LAYER2);
    ASSERT_EQ(c.timeline.warnings.size(), 1u);
    EXPECT_EQ(c.timeline.warnings[0].message,
              std::string("MPEG-2 Layer II audio among frames rekordbox maps: it sizes those frames as Layer III") +
                  kFollows);
  }
}

TEST(FrameMapCheck, ThePlatformDecodersReadingStartsAfterItsDelay) {
  MpegBuilder b;
  b.frames({25, 3, 8, 2, 0, 3}, 20);  // MPEG-2.5: never mapped
  const Checked c = check(b, factsOf(b));
  ASSERT_FALSE(c.stream.frameMapFound);
  // The estimate counts 576 samples for each of the 20 frames, 11520 in all.
  const std::int64_t d = 20 * 576;
  EXPECT_EQ(c.timeline.sampleRate, 8000);
  EXPECT_EQ(c.timeline.lengthSamples, d);
  EXPECT_EQ(c.timeline.lastPosition, d - 1);
  // Negative, unlike the lead of a tagged file: the delay is still inside these samples, so
  // reading starts 529 samples into them, where the audio begins.
  EXPECT_EQ(c.timeline.decodeOffsetSamples, -529);
  EXPECT_EQ(c.timeline.audioBegin, 529);
  EXPECT_EQ(c.timeline.audioEnd, d);
  // Having no frame map is expected for this stream and gives no warning.
  EXPECT_TRUE(c.timeline.warnings.empty());
}

TEST(TimelineAtRate, MovesPlainAndMappedTimelines) {
  AnalysisTimeline plain = plainTimeline(1000, 48000, 1);
  EXPECT_EQ(plain.audioEnd, 999);
  // A negative length counts as empty, and its end is 0 rather than -1.
  EXPECT_EQ(plainTimeline(-5, 48000, 1).lengthSamples, 0);
  EXPECT_EQ(plainTimeline(-5, 48000, 1).audioEnd, 0);
  const AnalysisTimeline down = timelineAtRate(plain, 44100);
  EXPECT_EQ(down.lengthSamples, 919);  // 918.75 rounded up
  EXPECT_EQ(down.audioEnd, 918);
  EXPECT_EQ(down.lastPosition, 918);
  // Moving to the rate it already has leaves the length as it is.
  EXPECT_EQ(timelineAtRate(plain, 48000).lengthSamples, 1000);

  // Filled in by hand so that the fields can be told apart. The factor to 48000 is 1.5.
  AnalysisTimeline mapped;
  mapped.sampleRate = 32000;
  mapped.frameMapped = true;
  mapped.lengthSamples = 11520;
  mapped.decodeOffsetSamples = 1152;
  mapped.audioBegin = 3;
  mapped.audioEnd = 9216;
  mapped.lastPosition = 11519;
  mapped.samplesPerFrame = 1152;
  mapped.leadSamples = 1152;
  mapped.warnings.push_back({"X", "kept"});
  const AnalysisTimeline up = timelineAtRate(mapped, 48000);
  EXPECT_EQ(up.lengthSamples, 17280);
  EXPECT_EQ(up.decodeOffsetSamples, 1728);
  EXPECT_EQ(up.audioBegin, 5);  // 4.5 rounds away from zero
  EXPECT_EQ(up.samplesPerFrame, 1728);
  EXPECT_EQ(up.leadSamples, 1728);
  EXPECT_EQ(up.lastPosition, 17279);
  // Worked out from the new last position and offset, giving 15551; scaling the old end of 9216
  // would give 13824.
  EXPECT_EQ(up.audioEnd, 17279 - 1728);
  ASSERT_EQ(up.warnings.size(), 1u);
  // Warnings from before the move are carried along, and 32000 Hz, a multiple of 50, adds none.
  EXPECT_EQ(up.warnings[0].message, "kept");
}

TEST(TimelineForFile, AMapThatMustBeReadAndCannotBeIsAnError) {
  const TempFolder folder("timeline-unreadable");
  // Built by hand without a decode; only the reader decides whether the file must be opened.
  PcmAudio pcm;
  pcm.left.assign(100, 0);
  pcm.right.assign(100, 0);
  pcm.reader = ReaderKind::frameMap;
  const std::string missing = folder.path("gone.mp3");
  try {
    timelineForFile(missing, pcm);
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "could not read audio: " + missing);
  }
  // For the direct reader no frame map is needed, so the missing file does not matter and the
  // length comes from the samples.
  pcm.reader = ReaderKind::direct;
  EXPECT_EQ(timelineForFile(missing, pcm).lengthSamples, 100);
}

}  // namespace
}  // namespace tessaro::exporter::rekordbox
