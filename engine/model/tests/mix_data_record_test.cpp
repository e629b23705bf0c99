// Mix data records, every case read on both paths.
#include <gtest/gtest.h>

#include "engine/model/records/mix_data_record.h"
#include "engine/model/tests/both_paths.h"

namespace tessaro::audio_engine::model {
namespace {

using testing::CaseName;
using testing::checkBothPaths;
using testing::ReaderCase;

using MixDataCase = ReaderCase<MixDataRecord>;
// Runs one table of JSON samples through readMixDataRecord. The fixture holds no state of its own:
// a row carries its name, the JSON text, the diagnostic texts expected in order, and a check on
// the resulting record, or nullptr where the texts alone decide.
class MixDataReading : public ::testing::TestWithParam<MixDataCase> {};

TEST_P(MixDataReading, ReadsAlikeOnBothPaths) {
  // The lambda is generic so that one reader call can serve whichever source type checkBothPaths
  // passes in. The key is fixed to "m1", which is why the expected texts below start with
  // "mixData/m1".
  checkBothPaths(GetParam(), [](const auto& source) { return readMixDataRecord("m1", source); });
}

const std::vector<MixDataCase> mixDataCases = {
    {"Empty", "{}", {}, [](const MixDataRecord& r) {
       EXPECT_EQ(r.key, "m1");
       // An absent member is not the same as zero: channel, gridBpm, mixBpm and beatQuantize fall
       // back to -1, beatMode and linkMixRecordCue to 2. The PlainMembers row sends gridBpm 0 and
       // gets 0 back, so a default must not replace an explicit zero.
       EXPECT_EQ(r.channel, -1);
       EXPECT_EQ(r.beatMode, 2);
       EXPECT_EQ(r.elastiqueMode, 0);
       EXPECT_EQ(r.gridBpm, -1);
       EXPECT_EQ(r.mixBpm, -1);
       EXPECT_EQ(r.linkMixRecordCue, 2);
       EXPECT_EQ(r.beatQuantize, -1);
       EXPECT_TRUE(r.repitchVocalStem);
       EXPECT_TRUE(r.repitchBassStem);
       EXPECT_TRUE(r.repitchMelodyStem);
       // The drum stem is the exception among the four stem flags: without a member it stays false
       // where the others become true.
       EXPECT_FALSE(r.repitchDrumStem);
       EXPECT_EQ(r.repitchSettings, RepitchSettings{});
       EXPECT_EQ(r.fades, Fades{});
       EXPECT_TRUE(r.mixMap.empty());
       EXPECT_TRUE(r.trackEffects.empty());
       EXPECT_EQ(r.diagnostics.marks, (std::array<std::uint32_t, 3>{0, 0, 0}));
       EXPECT_EQ(r.diagnostics.failure, "");
     }},
    {"MixMap", R"({"mixMap": [{"time": "x", "duration": 2, "trackBeatIx": 3.5}, null]})",
     {"mixData/m1.mixMap.time is not a number"}, [](const MixDataRecord& r) {
       // A bad member costs only itself: "x" gives time 0 and a text, while 3.5 is cut to 3. The
       // null element still yields an all-zero entry without a text, so entries keep their
       // positions.
       EXPECT_EQ(r.mixMap, (std::vector<MixMapEntry>{{0, 2, 3}, {0, 0, 0}}));
     }},
    {"MixMapObject", R"({"mixMap": {}})", {"mixData/m1.mixMap is not an array"}, nullptr},
    {"CueDataArray", R"({"cueData": []})", {"mixData/m1.cueData is not an object"}, [](const MixDataRecord& r) {
       EXPECT_EQ(r.loopMode, 0);
       EXPECT_TRUE(r.systemCuePoints.empty());
     }},
    {"LoopModeInsideCueData", R"({"cueData": {"loopMode": 3, "systemCuePoints": [{"beat": 8}]}})", {},
     [](const MixDataRecord& r) {
       // loopMode is stored on the record itself but read from inside cueData. The next row puts
       // it at the top level and gets 0, with no text.
       EXPECT_EQ(r.loopMode, 3);
       ASSERT_EQ(r.systemCuePoints.size(), 1u);
       EXPECT_EQ(r.systemCuePoints[0].beat, 8);
     }},
    {"LoopModeAtTopLevelIgnored", R"({"loopMode": 3})", {}, [](const MixDataRecord& r) { EXPECT_EQ(r.loopMode, 0); }},
    {"LoopModeWrongKind", R"({"cueData": {"loopMode": "x"}})", {"mixData/m1.cueData.loopMode is not a number"},
     nullptr},
    {"Fades", R"({"fades": {"in": 5, "out": {"skew": "s", "duration": 4}, "hasCrossFade": 1}})",
     {"mixData/m1.fades.in is not an object", "mixData/m1.fades.out.skew is not a number"},
     [](const MixDataRecord& r) {
       // A number is accepted as a flag, so 1 turns hasCrossFade on. The bad skew is reported
       // without losing the duration beside it, whereas a fade that is no object becomes a default
       // Fade as a whole.
       EXPECT_TRUE(r.fades.hasCrossFade);
       EXPECT_EQ(r.fades.out.duration, 4);
       EXPECT_EQ(r.fades.in, Fade{});
     }},
    {"BpmFollowsGroove", R"({"BPMFollowsGroove": true, "channel": "x"})", {"mixData/m1.channel is not a number"},
     [](const MixDataRecord& r) {
       // The field is a number even though the JSON may send a boolean: true becomes 1, and the
       // following row cuts 2.7 to 2.
       EXPECT_EQ(r.BPMFollowsGroove, 1);
       EXPECT_EQ(r.channel, -1);
     }},
    {"BpmFollowsGrooveTruncated", R"({"BPMFollowsGroove": 2.7})", {},
     [](const MixDataRecord& r) { EXPECT_EQ(r.BPMFollowsGroove, 2); }},
    {"RepitchEmptyObject", R"({"repitchSettings": {}})", {},
     [](const MixDataRecord& r) { EXPECT_EQ(r.repitchSettings, RepitchSettings{}); }},
    {"RepitchArray", R"({"repitchSettings": [1]})", {},
     [](const MixDataRecord& r) { EXPECT_EQ(r.repitchSettings, RepitchSettings{}); }},
    {"RepitchMembers", R"({"repitchSettings": {"channelsTogether": null, "pitchQuality": true, "windowSize": -1,
       "detectionMode": 4294967297, "transientHandling": "x", "smoothening": 0.5, "formantCorrection": "yes",
       "stretchPrecise": 0}})",
     {}, [](const MixDataRecord& r) {
       // Repitch members of a wrong kind are never reported in this row. Unlike BPMFollowsGroove,
       // the numeric pitchQuality turns true into 0, and the flag formantCorrection takes "yes" as
       // false.
       const RepitchSettings& s = r.repitchSettings;
       EXPECT_FALSE(s.channelsTogether);
       EXPECT_EQ(s.pitchQuality, 0);
       EXPECT_EQ(s.windowSize, -1);
       // Integers wrap modulo 2^32: 4294967297 is 2^32 + 1 and leaves 1.
       EXPECT_EQ(s.detectionMode, 1);
       EXPECT_EQ(s.transientHandling, 0);
       EXPECT_TRUE(s.smoothening);
       EXPECT_FALSE(s.formantCorrection);
       EXPECT_FALSE(s.stretchPrecise);
       EXPECT_FALSE(s.phaseIndependent);
     }},
    {"RepitchModulo", R"({"repitchSettings": {"pitchQuality": 3.9, "windowSize": 4294967295,
       "detectionMode": 2147483648, "transientHandling": null}})",
     {}, [](const MixDataRecord& r) {
       EXPECT_EQ(r.repitchSettings.pitchQuality, 3);
       // 4294967295 is 2^32 - 1, which wraps to -1. In the same way 2147483648, or 2^31, becomes
       // the smallest 32-bit integer, written as a subtraction because its magnitude does not fit
       // in a 32-bit int.
       EXPECT_EQ(r.repitchSettings.windowSize, -1);
       EXPECT_EQ(r.repitchSettings.detectionMode, -2147483647 - 1);
       EXPECT_EQ(r.repitchSettings.transientHandling, 0);
     }},
    {"TrackEffectsSkipAndNumber", R"({"trackEffects": [{"id": "a"}, {"parameters": [], "id": 5, "enabled": "no"}]})",
     {"mixData/m1.trackEffects[1].id is not a string"}, [](const MixDataRecord& r) {
       // The element without parameters is skipped, an empty parameters array is enough to be
       // kept. The expected text still says trackEffects[1], the position in the JSON, although
       // the effect ends up at index 0.
       ASSERT_EQ(r.trackEffects.size(), 1u);
       EXPECT_EQ(r.trackEffects[0], (VstTrackEffect{"", "", {}, true}));
     }},
    {"TrackEffectParameters",
     R"({"trackEffects": [{"parameters": [{"controlName": "gain"}, {"controlName": 3}, "x"], "vstId": null,
       "enabled": false, "id": "fx"}]})",
     {"mixData/m1.trackEffects[0].vstId is not a string"}, [](const MixDataRecord& r) {
       ASSERT_EQ(r.trackEffects.size(), 1u);
       // Of the three parameters only the one with a string controlName survives; 3 and "x" are
       // dropped without a text. A null vstId is reported, unlike an absent one.
       EXPECT_EQ(r.trackEffects[0], (VstTrackEffect{"fx", "", {"gain"}, false}));
     }},
    {"TrackEffectsObject", R"({"trackEffects": {"parameters": []}})", {},
     [](const MixDataRecord& r) { EXPECT_TRUE(r.trackEffects.empty()); }},
    {"TrackEffectsString", R"({"trackEffects": "x"})", {},
     [](const MixDataRecord& r) { EXPECT_TRUE(r.trackEffects.empty()); }},
    {"Marks", R"({"controlDefaults": [{"value": "x"}], "automations": 4, "structureKey": "s1"})",
     {"mixData/m1.controlDefaults[0].value is not a number", "mixData/m1.automations is not an array"},
     [](const MixDataRecord& r) {
       // The marks fit a running count of texts: 1 after controlDefaults, 2 after automations,
       // still 2 after the valid structureKey. In the TrackEffectTextsComeLast row the bad
       // structureKey gives {0, 0, 1}, and the track effect text falls behind the last mark.
       // Project building places its link texts among these.
       EXPECT_EQ(r.diagnostics.marks, (std::array<std::uint32_t, 3>{1, 2, 2}));
       EXPECT_EQ(r.structureKey, "s1");
     }},
    {"TrackEffectTextsComeLast", R"({"trackEffects": [{"parameters": [], "id": true}], "structureKey": []})",
     {"mixData/m1.structureKey is not a string", "mixData/m1.trackEffects[0].id is not a string"},
     [](const MixDataRecord& r) { EXPECT_EQ(r.diagnostics.marks, (std::array<std::uint32_t, 3>{0, 0, 1})); }},
    {"PlainMembers", R"({"libraryKey": "t1", "automations": ["a1", "a2"], "pitch": -2, "gridBpm": 0,
       "linkMixRecordKey": "m0", "linkMixRecordCueKey": 9, "beatDataSource": "grid2", "trackOutputGain": -3})",
     {}, [](const MixDataRecord& r) {
       EXPECT_EQ(r.libraryKey, "t1");
       EXPECT_EQ(r.automations, (std::vector<std::string>{"a1", "a2"}));
       EXPECT_EQ(r.pitch, -2);
       EXPECT_EQ(r.gridBpm, 0);
       EXPECT_EQ(r.linkMixRecordKey, "m0");
       // A number is taken as text here, with no diagnostic, while a numeric id in trackEffects is
       // reported and left empty.
       EXPECT_EQ(r.linkMixRecordCueKey, "9");
       EXPECT_EQ(r.beatDataSource, "grid2");
       EXPECT_EQ(r.trackOutputGain, -3);
     }},
};

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MixDataReading, ::testing::ValuesIn(mixDataCases), CaseName());

}  // namespace
}  // namespace tessaro::audio_engine::model
