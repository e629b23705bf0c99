/*
 * Runs small edits of two base documents through the video export parser and pins what comes out:
 * either the filled spec or the exact refusal text. The edits name members by JSON pointer and
 * give the new value as JSON text, with a null pointer removing the member. Refusal helpers
 * compare whole messages, so wording, member path and reading order are all part of the tested
 * contract. Where the JSON library itself refuses, the comparison stops at the library's prefix. A
 * change to a limit, a message or the order of reads in the parser therefore shows up here.
 */
#include "engine/video/model/reading/parse_export_spec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/video/model/tests/description_documents.h"

namespace video = tessaro::audio_engine::video;
using description_documents::accepted;
using description_documents::changed;
using description_documents::Change;
using description_documents::kFull;
using description_documents::kSmallest;
using description_documents::refusal;

namespace {

// One refused document: the edits that break the base and the message they must produce. The edits
// are applied together, so a case with two faults also shows which one is reported.
struct Refusal {
  std::vector<Change> changes;
  // The full text, with the "video." prefix and the path of the member, as in
  // "video.timeline[1].startBeat: missing".
  const char* error;
};

void expectRefusals(const char* base, const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    const std::string text = changed(base, c.changes);
    // An edit that parses after all gives the text "accepted", which matches no expected error, so
    // a lost check fails here too. The document is printed because the cases share one call site.
    EXPECT_EQ(refusal(text), c.error) << text;
  }
}

// Refusals by the JSON library itself: their texts are the library's, behind "video: ".
void expectLibraryRefusals(const char* base, const std::vector<std::vector<Change>>& cases) {
  for (const auto& changes : cases) {
    const std::string text = changed(base, changes);
    // rfind with start position 0 can match at the beginning only, which makes it a prefix test.
    // The rest of the message is left open because it is the library's own wording.
    EXPECT_EQ(refusal(text).rfind("video: [json.exception.", 0), 0u) << refusal(text) << "\n" << text;
  }
}

TEST(ParseExportSpec, TheSmallestDocumentKeepsEveryDefault) {
  const video::ExportSpec spec = accepted(kSmallest);
  EXPECT_EQ(spec.encoder.width, 320);
  EXPECT_EQ(spec.encoder.height, 180);
  EXPECT_EQ(spec.encoder.fps, 30);
  EXPECT_EQ(spec.encoder.codec, video::VideoCodec::h264);
  // A written bitrate of 0 is refused, so 0 in the spec can only mean that the document gave none.
  EXPECT_EQ(spec.encoder.bitrate, 0);
  EXPECT_EQ(spec.encoder.quality, "high");
  EXPECT_EQ(spec.encoder.acceleration, video::Acceleration::automatic);
  EXPECT_EQ(spec.encoder.audioBitrate, 192000);
  EXPECT_FALSE(spec.portrait || spec.canvasMode || spec.vfr || spec.butterchurnNative || spec.watermark);
  EXPECT_FALSE(spec.tap.has_value());
  EXPECT_FALSE(spec.elements.has_value());
  EXPECT_FALSE(spec.assets.shadertoy.has_value());
  EXPECT_FALSE(spec.assets.lucid.has_value());
  EXPECT_TRUE(spec.assets.presets.empty() && spec.assets.builtinImages.empty());
  EXPECT_EQ(spec.seed, 20261004u);
  EXPECT_EQ(spec.pixelRatio, 1.0);
  EXPECT_EQ(spec.durationSeconds, 10.0);
  EXPECT_TRUE(spec.globalText.empty());
  EXPECT_TRUE(spec.beatSeconds.empty());
  // The spec keeps the input text unchanged, character for character. This differs from a settings
  // record, whose json member is written out again in compact form.
  EXPECT_EQ(spec.specJson, kSmallest);
}

TEST(ParseExportSpec, TheFullDocumentFillsEveryField) {
  const video::ExportSpec spec = accepted(kFull);
  EXPECT_EQ(spec.specJson, kFull);
  EXPECT_EQ(spec.encoder.fps, 60);
  EXPECT_EQ(spec.encoder.codec, video::VideoCodec::hevc);
  EXPECT_EQ(spec.encoder.quality, "medium");
  EXPECT_EQ(spec.encoder.acceleration, video::Acceleration::software);
  EXPECT_EQ(spec.encoder.bitrate, 2500000);
  EXPECT_EQ(spec.encoder.audioBitrate, 128000);
  EXPECT_TRUE(spec.portrait && spec.canvasMode && spec.vfr && spec.butterchurnNative);
  // ASSERT rather than EXPECT: going on with an empty optional would dereference nothing. The size
  // assertions below guard the indexing in the same way.
  ASSERT_TRUE(spec.tap.has_value());
  EXPECT_EQ(spec.tap->every, 5);
  EXPECT_EQ(spec.tap->directory, "/tmp/tap");
  EXPECT_EQ(spec.pixelRatio, 2.0);
  EXPECT_EQ(spec.seed, 7u);

  ASSERT_EQ(spec.settings.size(), 1u);
  EXPECT_EQ(spec.settings[0].key, "a");
  ASSERT_EQ(spec.timeline.size(), 2u);
  EXPECT_EQ(spec.timeline[1].startBeat, 16.0);
  EXPECT_EQ(spec.timeline[1].settingsKey, "a");

  ASSERT_EQ(spec.tracks.size(), 1u);
  const video::TrackEntry& track = spec.tracks[0];
  EXPECT_EQ(track.mixRecordKey, "t1");
  EXPECT_EQ(track.startBeat, 8.0);
  EXPECT_EQ(track.startBeatIxInMix, 8.0);  // taken from startBeat
  EXPECT_EQ(track.artist, "Ann");
  EXPECT_EQ(track.title, "Tide");
  EXPECT_EQ(track.mediaPath, "/media/t1.mp3");
  EXPECT_EQ(track.albumImage, "/media/t1.jpg");
  EXPECT_EQ(track.startOffset, 1.5);
  EXPECT_EQ(track.durationSeconds, 200.0);
  EXPECT_EQ(track.customVideoStartSeconds, 3.0);
  EXPECT_EQ(track.mapBeats, 400.0);
  EXPECT_FALSE(track.isVideoFile);
  ASSERT_EQ(track.mixMap.size(), 2u);
  EXPECT_EQ(track.mixMap[1].time, 0.6);
  EXPECT_EQ(track.mixMap[1].duration, 0.5);

  EXPECT_EQ(spec.fadeInSeconds, 1.0);
  EXPECT_EQ(spec.fadeOutSeconds, 2.0);
  EXPECT_EQ(spec.durationSeconds, 180.0);
  EXPECT_EQ(spec.globalText, "hello");
  EXPECT_TRUE(spec.watermark);
  EXPECT_TRUE(spec.elements.has_value());
  EXPECT_EQ(spec.beatSeconds, (std::vector<double>{0.5, 0.5, 0.48}));
  // Beat 2.7 lies in the beat with index 2, which lasts 0.48 s, and 60 / 0.48 = 125 beats per
  // minute. Rounding 2.7 up to 3 would run past the three entries, and the earlier beats of 0.5 s
  // would give 120.
  EXPECT_DOUBLE_EQ(spec.tempoAtBeat(2.7), 125.0);
}

TEST(ParseExportSpec, AcceptsTheEdgesOfEachRange) {
  // Each inner list makes one document that must still pass. The limits are inclusive: 16 and 8192
  // for sizes, 1 and 1000000000 for bit rates, 8 for the pixel ratio, 0 and 4294967295 (2^32 - 1)
  // for the seed. A number such as 30.0 counts as whole because its value is, not its spelling.
  // Null stands for "not given" in the members listed with it here, but not everywhere: bitrate,
  // quality and pixelRatio refuse it.
  const std::vector<std::vector<Change>> edges = {
      {{"/width", "16"}, {"/height", "8192"}},
      {{"/fps", "30.0"}},
      {{"/bitrate", "1000000000"}, {"/audioBitrate", "1"}},
      {{"/pixelRatio", "8"}},
      {{"/seed", "4294967295"}},
      {{"/seed", "0"}},
      {{"/tap", "null"}},
      {{"/tap/every", "1"}},
      {{"/quality", "\"low\""}, {"/acceleration", "\"auto\""}},
      {{"/acceleration", "\"hardware\""}, {"/codec", "\"h264\""}},
      {{"/elements", "null"}},
      {{"/tracks/0/mediaPath", "\"\""}, {"/tracks/0/albumImage", "null"}},
      {{"/tracks/0/mixMap", "null"}, {"/tracks/0/startOffset", "null"}},
      {{"/global/globalText", "null"}},
  };
  for (const auto& changes : edges) {
    const std::string text = changed(kFull, changes);
    EXPECT_EQ(refusal(text), "accepted") << text;
  }
  // Being accepted does not prove that the right value was stored, so the following lines check
  // the results. The largest seed needs all 32 bits and would not survive a signed int.
  EXPECT_EQ(accepted(changed(kFull, {{"/seed", "4294967295"}})).seed, 4294967295u);
  EXPECT_EQ(accepted(changed(kFull, {{"/tap", "null"}})).tap, std::nullopt);
  EXPECT_EQ(accepted(changed(kFull, {{"/fps", "30.0"}})).encoder.fps, 30);
  // A null mediaPath and an absent one both end as the empty string, which TrackEntry uses for a
  // track without a media file.
  EXPECT_EQ(accepted(changed(kFull, {{"/tracks/0/mediaPath", "null"}})).tracks[0].mediaPath, "");
  EXPECT_EQ(accepted(changed(kFull, {{"/tracks/0/mediaPath", nullptr}})).tracks[0].mediaPath, "");
  // The full document leaves this member out and gets startBeat, 8, in its place; a written value
  // must win over that copy.
  EXPECT_EQ(accepted(changed(kFull, {{"/tracks/0/startBeatIxInMix", "12.5"}})).tracks[0].startBeatIxInMix, 12.5);
  EXPECT_TRUE(accepted(changed(kFull, {{"/tracks/0/isVideoFile", "true"}})).tracks[0].isVideoFile);
}

// Type is tested before range, so the string "320" gives "not a finite number" while 14 gives the
// range message. Width and height are both fetched before either is range-checked: with width 1921
// and no height the report is the missing height, but with 1921 and 181 it is the width.
TEST(ParseExportSpec, RefusesEncoderSettingsOutsideTheirForms) {
  expectRefusals(kFull, {
      {{{"/width", nullptr}}, "video.width: missing"},
      {{{"/width", "1921"}}, "video.width: not an even whole number from 16 to 8192"},
      {{{"/width", "15.5"}}, "video.width: not an even whole number from 16 to 8192"},
      {{{"/width", "14"}}, "video.width: not an even whole number from 16 to 8192"},
      {{{"/width", "8194"}}, "video.width: not an even whole number from 16 to 8192"},
      {{{"/width", "-320"}}, "video.width: not an even whole number from 16 to 8192"},
      {{{"/width", "\"320\""}}, "video.width: not a finite number"},
      {{{"/width", "1921"}, {"/height", nullptr}}, "video.height: missing"},
      {{{"/width", "1921"}, {"/height", "181"}}, "video.width: not an even whole number from 16 to 8192"},
      {{{"/height", "8194"}}, "video.height: not an even whole number from 16 to 8192"},
      {{{"/fps", nullptr}}, "video.fps: missing"},
      {{{"/fps", "\"30\""}}, "video.fps: not a finite number"},
      {{{"/fps", "25"}}, "video.fps: not 30 or 60"},
      {{{"/codec", "\"vp9\""}}, "video.codec: not 'h264' or 'hevc'"},
      {{{"/codec", "1"}}, "video.codec: not a string"},
      {{{"/quality", "null"}}, "video.quality: not a string"},
      {{{"/quality", "\"ultra\""}}, "video.quality: not 'low', 'medium' or 'high'"},
      {{{"/acceleration", "\"gpu\""}}, "video.acceleration: not 'auto', 'hardware' or 'software'"},
      {{{"/acceleration", "2"}}, "video.acceleration: not a string"},
      {{{"/bitrate", "0"}}, "video.bitrate: not a whole number of bits per second"},
      {{{"/bitrate", "1000000001"}}, "video.bitrate: not a whole number of bits per second"},
      {{{"/bitrate", "1.5"}}, "video.bitrate: not a whole number of bits per second"},
      {{{"/bitrate", "null"}}, "video.bitrate: not a finite number"},
      {{{"/audioBitrate", "-5"}}, "video.audioBitrate: not a whole number of bits per second"},
  });
}

// An array element is named by its zero-based index in the path. An empty tap object fails at
// every, which is read before directory. A directory with an embedded NUL is refused although it
// starts with a slash. The pointer "/beatSeconds/-" appends, and since the full document has three
// entries the bad one is reported as index 3.
TEST(ParseExportSpec, RefusesRootValuesOutsideTheirForms) {
  expectRefusals(kFull, {
      {{{"/tap", "\"x\""}}, "video.tap: not an object"},
      {{{"/tap", "{}"}}, "video.tap.every: missing"},
      {{{"/tap/every", "0"}}, "video.tap.every: not a whole number from 1"},
      {{{"/tap/every", "2.5"}}, "video.tap.every: not a whole number from 1"},
      {{{"/tap/directory", nullptr}}, "video.tap.directory: missing"},
      {{{"/tap/directory", "\"taps\""}}, "video.tap.directory: not an absolute path"},
      {{{"/tap/directory", "\"/tmp/a\\u0000b\""}}, "video.tap.directory: not an absolute path"},
      {{{"/pixelRatio", "0"}}, "video.pixelRatio: not above 0 and at most 8"},
      {{{"/pixelRatio", "8.5"}}, "video.pixelRatio: not above 0 and at most 8"},
      {{{"/pixelRatio", "null"}}, "video.pixelRatio: not a finite number"},
      {{{"/seed", "-1"}}, "video.seed: not a whole number from 0 to 2^32 - 1"},
      {{{"/seed", "0.5"}}, "video.seed: not a whole number from 0 to 2^32 - 1"},
      {{{"/seed", "4294967296"}}, "video.seed: not a whole number from 0 to 2^32 - 1"},
      {{{"/settings", nullptr}}, "video.settings: missing"},
      {{{"/settings", "{}"}}, "video.settings: not an array"},
      {{{"/timeline", nullptr}}, "video.timeline: missing"},
      {{{"/timeline/1", "3"}}, "video.timeline[1]: not an object"},
      {{{"/timeline/1/startBeat", nullptr}}, "video.timeline[1].startBeat: missing"},
      {{{"/timeline/1/settingsKey", "1"}}, "video.timeline[1].settingsKey: not a string"},
      {{{"/tracks", "null"}}, "video.tracks: not an array"},
      {{{"/tracks/0", "[]"}}, "video.tracks[0]: not an object"},
      {{{"/tracks/0/artist", nullptr}}, "video.tracks[0].artist: missing"},
      {{{"/tracks/0/title", "null"}}, "video.tracks[0].title: not a string"},
      {{{"/tracks/0/mediaPath", "\"t1.mp3\""}}, "video.tracks[0].mediaPath: not an absolute path"},
      {{{"/tracks/0/mediaPath", "5"}}, "video.tracks[0].mediaPath: not a string"},
      {{{"/tracks/0/startOffset", "\"1\""}}, "video.tracks[0].startOffset: not a finite number"},
      {{{"/tracks/0/mapBeats", "true"}}, "video.tracks[0].mapBeats: not a finite number"},
      {{{"/tracks/0/mixMap", "5"}}, "video.tracks[0].mixMap: not an array"},
      {{{"/tracks/0/mixMap/0", "\"x\""}}, "video.tracks[0].mixMap[0]: not an object"},
      {{{"/tracks/0/mixMap/1/duration", nullptr}}, "video.tracks[0].mixMap[1].duration: missing"},
      {{{"/tracks/0/albumImage", "\"t1.jpg\""}}, "video.tracks[0].albumImage: not an absolute path"},
      {{{"/global", nullptr}}, "video.global: missing"},
      {{{"/global", "[]"}}, "video.global: not an object"},
      {{{"/global/durationSeconds", nullptr}}, "video.global.durationSeconds: missing"},
      {{{"/global/globalText", "3"}}, "video.global.globalText: not a string"},
      {{{"/assets", nullptr}}, "video.assets: missing"},
      {{{"/assets", "[]"}}, "video.assets: not an object"},
      {{{"/beatSeconds", "null"}}, "video.beatSeconds: not an array"},
      {{{"/beatSeconds/-", "\"x\""}}, "video.beatSeconds[3]: not a finite number"},
  });
}

// Parsing stops at the first fault, so the order of the reads decides the message. In the first
// four cases the member read first has the name that sorts later, such as fps before codec and tap
// before settings; walking the members by name would report the other fault. Reordering reads in
// the parser breaks these cases.
TEST(ParseExportSpec, TheFirstFailureInReadingOrderIsReported) {
  expectRefusals(kFull, {
      {{{"/codec", "\"vp9\""}, {"/fps", "25"}}, "video.fps: not 30 or 60"},
      {{{"/settings", "5"}, {"/tap/every", "0"}}, "video.tap.every: not a whole number from 1"},
      {{{"/assets", "5"}, {"/global", "5"}}, "video.global: not an object"},
      {{{"/beatSeconds", "5"}, {"/elements", "5"}}, "video.elements: not an object"},
      {{{"/tracks/0/mediaPath", "\"x\""}, {"/tracks/0/startOffset", "\"x\""}},
       "video.tracks[0].mediaPath: not an absolute path"},
  });
}

TEST(ParseExportSpec, TextsThatAreNotJsonAndWrongStrictFlagsGetTheLibrarysText) {
  std::string error;
  // The text ends right after a member name, with neither colon nor value, so it is a syntax error
  // and the narrower parse_error prefix can be expected.
  EXPECT_FALSE(video::parseExportSpec(R"({"width": 320, "height")", error));
  EXPECT_EQ(error.rfind("video: [json.exception.parse_error.", 0), 0u) << error;
  // Empty text, a comment after the value, a number too large for a double and a byte that is not
  // valid UTF-8. The overflowing number is a range error in the library, not a parse error, so the
  // loop checks the shorter common prefix.
  for (const char* text : {"", "{} // a comment", "{\"width\": 1e400}", "{\"a\": \"\xff\"}"}) {
    EXPECT_EQ(refusal(text).rfind("video: [json.exception.", 0), 0u) << text;
  }
  // These flags must be real JSON booleans: null, 0, 1 and the string "true" are refused. Flags
  // inside a settings record follow looser rules.
  expectLibraryRefusals(kFull, {
      {{"/portrait", "null"}},
      {{"/vfr", "1"}},
      {{"/butterchurnNative", "\"true\""}},
      {{"/tracks/0/isVideoFile", "0"}},
      {{"/global/watermark", "\"true\""}},
  });
  // Absent is allowed and means false, whereas a null in the same place is refused above.
  EXPECT_FALSE(accepted(changed(kFull, {{"/portrait", nullptr}})).portrait);
}

// The root has an empty path, which is why the message reads "video.:" with nothing between dot
// and colon. An empty object passes the object check and fails at width, the first required
// member.
TEST(ParseExportSpec, ADocumentThatIsNotAnObjectFailsAtTheRoot) {
  EXPECT_EQ(refusal("{}"), "video.width: missing");
  EXPECT_EQ(refusal("[]"), "video.: not an object");
  EXPECT_EQ(refusal("5"), "video.: not an object");
  EXPECT_EQ(refusal("null"), "video.: not an object");
}

// A successful parse leaves the caller's string alone, so old text may still be in it. Success has
// to be judged by the returned value, not by whether the string is empty.
TEST(ParseExportSpec, ErrorIsSetOnlyOnARefusal) {
  std::string error = "untouched";
  EXPECT_TRUE(video::parseExportSpec(kSmallest, error));
  EXPECT_EQ(error, "untouched");
  EXPECT_FALSE(video::parseExportSpec("[]", error));
  EXPECT_EQ(error, "video.: not an object");
}

}  // namespace
