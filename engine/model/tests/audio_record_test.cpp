// Audio and track-structure records, every case read on both paths.
#include <gtest/gtest.h>

#include "engine/model/records/audio_record.h"
#include "engine/model/records/structure_record.h"
#include "engine/model/tests/both_paths.h"

namespace tessaro::audio_engine::model {
namespace {

using testing::CaseName;
using testing::checkBothPaths;
using testing::ReaderCase;

using AudioCase = ReaderCase<AudioRecord>;
// Carries no state of its own; it only binds the case type to the parameterised test.
class AudioReading : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioReading, ReadsAlikeOnBothPaths) {
  // The lambda is generic because it is called with a parsed value and with a DOM element. The key
  // t42 reappears in the problem texts as "audio/t42." and in the fallback file identities.
  checkBothPaths(GetParam(), [](const auto& source) { return readAudioRecord("t42", source); });
}

// An empty list of texts is itself a check that nothing was reported. In
// StemSegmentsSortedNumbersOnly the "x" is therefore dropped silently, while 2.7 is cut to 2 and
// kept beside the other 2.
const std::vector<AudioCase> audioCases = {
    {"Empty", "{}", {}, [](const AudioRecord& r) {
       // An empty object is a valid record: missing members take their defaults without a problem
       // text.
       EXPECT_EQ(r.key, "t42");
       EXPECT_EQ(r.bpm, 120.0);
       EXPECT_TRUE(r.beatQuantize);
       EXPECT_EQ(r.beatsPerBar, 4);
       EXPECT_EQ(r.autoGain, 1.0);
       EXPECT_EQ(r.sampleRate, 0);
       EXPECT_EQ(r.duration, 0);
       EXPECT_EQ(r.beatData.key, "t42");
       // No beats means a null pointer rather than an empty list, so users of the record must test
       // it first.
       EXPECT_EQ(r.beatData.beats, nullptr);
       // A missing member leaves the optional empty, whereas null or a value of the wrong type
       // gives false, as the cases below show.
       EXPECT_FALSE(r.stemsOnDevice.has_value());
       // The identity is the fileHash if usable, otherwise the key followed by the size and
       // lastModified that can be used, joined by colons. With none of them, the key stands alone.
       EXPECT_EQ(r.fileIdentity, "t42");
       EXPECT_EQ(r.resolvedBeatData, nullptr);
     }},
    {"StringSampleRate", R"({"sampleRate": "44100"})", {"audio/t42.sampleRate is not a number"},
     [](const AudioRecord& r) { EXPECT_EQ(r.sampleRate, 0); }},
    {"StemSegmentsSortedNumbersOnly", R"({"stemSegmentsOnDevice": [5, 2, "x", 2.7, 9]})", {},
     [](const AudioRecord& r) { EXPECT_EQ(r.stemSegmentsOnDevice, (std::vector<std::int32_t>{2, 2, 5, 9})); }},
    {"StemsOnDeviceNull", R"({"stemsOnDevice": null})", {}, [](const AudioRecord& r) {
       // A null is taken as false without complaint; the text "yes" also gives false but is
       // reported.
       EXPECT_EQ(r.stemsOnDevice, std::optional<bool>(false));
     }},
    {"StemsOnDeviceString", R"({"stemsOnDevice": "yes"})", {"audio/t42.stemsOnDevice is not a boolean"},
     [](const AudioRecord& r) { EXPECT_EQ(r.stemsOnDevice, std::optional<bool>(false)); }},
    {"StemsOnDeviceTrue", R"({"stemsOnDevice": true})", {},
     [](const AudioRecord& r) { EXPECT_EQ(r.stemsOnDevice, std::optional<bool>(true)); }},
    {"FileHashText", R"({"fileHash": "abc", "size": 1000})", {},
     [](const AudioRecord& r) { EXPECT_EQ(r.fileIdentity, "abc"); }},
    {"FileHashNumber", R"({"fileHash": 12345})", {}, [](const AudioRecord& r) { EXPECT_EQ(r.fileIdentity, "12345"); }},
    {"FileHashZeroFallsBack", R"({"fileHash": 0, "size": 1000})", {},
     [](const AudioRecord& r) { EXPECT_EQ(r.fileIdentity, "t42:1000"); }},
    {"FileHashEmptyFallsBack", R"({"fileHash": "", "size": 1000, "lastModified": 17})", {},
     [](const AudioRecord& r) { EXPECT_EQ(r.fileIdentity, "t42:1000:17"); }},
    {"FileIdentityNeverComplains", R"({"fileHash": true, "size": [], "lastModified": "2024"})", {},
     [](const AudioRecord& r) { EXPECT_EQ(r.fileIdentity, "t42:2024"); }},
    {"BpmLineAndCueDefaults", R"({"bpmLine": [{"time": 1, "value": 128}],
       "cueData": {"systemCuePoints": [{"length": 2, "type": 3, "name": "Drop", "cueKey": 5}]}})",
     {}, [](const AudioRecord& r) {
       ASSERT_EQ(r.bpmLine.size(), 1u);
       // The missing middle field becomes -1, not 0.
       EXPECT_EQ(r.bpmLine[0], (BpmPoint{1, -1, 128}));
       ASSERT_EQ(r.systemCuePoints.size(), 1u);
       // The two missing leading fields become -1, and the numeric cueKey 5 is kept as the text
       // "5".
       EXPECT_EQ(r.systemCuePoints[0], (CuePoint{-1, -1, 2, 3, "Drop", "5"}));
     }},
    {"BeatDataEmptyGivesNone", R"({"beatData": []})", {},
     [](const AudioRecord& r) { EXPECT_EQ(r.beatData.beats, nullptr); }},
    {"BeatDataNullElement", R"({"beatData": [null]})", {}, [](const AudioRecord& r) {
       ASSERT_NE(r.beatData.beats, nullptr);
       // A null element is not skipped: it becomes a beat with default values, so the list has one
       // entry.
       EXPECT_EQ(*r.beatData.beats, std::vector<Beat>{Beat{}});
     }},
    {"Beats", R"({"beatData": [{"nr": 1, "time": 0.5, "type": 2, "phraseNr": 3}, {"nr": 2, "time": 1.0}]})", {},
     [](const AudioRecord& r) {
       ASSERT_NE(r.beatData.beats, nullptr);
       // The second beat gives neither type nor phraseNr, and both read as 0.
       EXPECT_EQ(*r.beatData.beats, (std::vector<Beat>{{1, 0.5, 2, 3}, {2, 1.0, 0, 0}}));
     }},
    {"CueDataArray", R"({"cueData": []})", {"audio/t42.cueData is not an object"},
     [](const AudioRecord& r) { EXPECT_TRUE(r.systemCuePoints.empty()); }},
    {"CueDataWithoutPoints", R"({"cueData": {}})", {}, [](const AudioRecord& r) {
       EXPECT_TRUE(r.systemCuePoints.empty());
     }},
    {"NestedPaths", R"({"cueData": {"systemCuePoints": 3}, "bpmLine": [{"beatNr": "x"}],
       "beatGrids": [{"startAnchorIx": "y", "trackStructureKey": 4}]})",
     {"audio/t42.bpmLine.beatNr is not a number", "audio/t42.beatGrids.startAnchorIx is not a number",
      "audio/t42.cueData.systemCuePoints is not an array"},
     [](const AudioRecord& r) {
       // A bad anchor does not drop its grid. The texts follow the reader's order rather than the
       // JSON's: cueData comes first in the document but is reported last.
       ASSERT_EQ(r.beatGrids.size(), 1u);
       EXPECT_EQ(r.beatGrids[0].trackStructureKey, "4");
     }},
    {"ProblemsInReadingOrder",
     R"({"structureKey": 1, "bpm": "x", "name": [], "camelotKey": {}, "beatData": [{"time": "t"}]})",
     {"audio/t42.name is not a string", "audio/t42.camelotKey is not a number", "audio/t42.bpm is not a number",
      "audio/t42.beatData.time is not a number"},
     [](const AudioRecord& r) { EXPECT_EQ(r.structureKey, "1"); }},
};

// CaseName turns each row's name into a test name, so the names must be unique and free of blanks
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, AudioReading, ::testing::ValuesIn(audioCases), CaseName());

using StructureCase = ReaderCase<StructureRecord>;
class StructureReading : public ::testing::TestWithParam<StructureCase> {};

TEST_P(StructureReading, ReadsAlikeOnBothPaths) {
  checkBothPaths(GetParam(), [](const auto& source) { return readStructureRecord("s1", source); });
}

// Structure beats come from the member "beatData"; a member called "beats" is ignored without a
// problem text, as NoBeats shows.
const std::vector<StructureCase> structureCases = {
    {"StringTime", R"({"beatData": [{"nr": 4, "time": "x"}]})", {"trackStructures/s1.beatData.time is not a number"},
     [](const StructureRecord& r) {
       EXPECT_EQ(r.key, "s1");
       ASSERT_NE(r.beats, nullptr);
       // The unreadable time becomes 0 while the beat keeps its nr of 4.
       EXPECT_EQ(*r.beats, (std::vector<Beat>{{4, 0, 0, 0}}));
     }},
    {"NoBeats", R"({"beats": [1]})", {}, [](const StructureRecord& r) { EXPECT_EQ(r.beats, nullptr); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, StructureReading, ::testing::ValuesIn(structureCases), CaseName());

}  // namespace
}  // namespace tessaro::audio_engine::model
