// The project record and its channel list text, every record case read on both paths.
#include <gtest/gtest.h>

#include "engine/model/records/project_record.h"
#include "engine/model/tests/both_paths.h"

namespace tessaro::audio_engine::model {
namespace {

using testing::CaseName;
using testing::checkBothPaths;
using testing::ReaderCase;

using ProjectCase = ReaderCase<ProjectRecord>;
// One test case per row of projectCases. A row holds a name, the JSON text, the problems expected
// in order, and a check on the record read, or nullptr where the problems alone settle the case.
class ProjectReading : public ::testing::TestWithParam<ProjectCase> {};

// The lambda is generic because the same reader must accept whichever source type checkBothPaths
// hands it.
TEST_P(ProjectReading, ReadsAlikeOnBothPaths) {
  checkBothPaths(GetParam(), [](const auto& source) { return readProjectRecord(source); });
}

// Several rows fix how loosely values are taken: true reads as 1, 2.9 is cut to 2, 0 stands for
// false, and null leaves the default in place without a problem. A string where a number belongs
// is a problem and also leaves the default. A bare 7 for mutedChannels reads like the text "7",
// while the array [1] is refused with a problem.
const std::vector<ProjectCase> projectCases = {
    {"Empty", "{}", {}, [](const ProjectRecord& r) {
       // An empty object raises no problem, so what follows are the plain defaults. An unset tempo
       // is -1, which keeps it apart from a tempo of 0.
       EXPECT_EQ(r.mixProjectVersion, 1);
       EXPECT_EQ(r.mixBpmStart, -1);
       EXPECT_EQ(r.mixBpmEnd, -1);
       EXPECT_EQ(r.trackOffset, 0);
       EXPECT_EQ(r.recordOutputGain, 0);
       // One expectation covers five flags, so a failure means at least one of them is true
       // without telling which.
       EXPECT_FALSE(r.isCanvasMode || r.isMashup || r.mixBpmManualMode || r.mixBpmFixedMode ||
                    r.useLegacyBpmPointBehavior);
       // Equality with a default-built EditorSettings would still hold if the defaults themselves
       // changed, so the lines after it pin their actual values.
       EXPECT_EQ(r.editorSettings, EditorSettings{});
       EXPECT_EQ(r.editorSettings.sampleLaneAmount, 2);
       EXPECT_TRUE(r.editorSettings.voiceOverSidechainEnabled);
       EXPECT_EQ(r.editorSettings.voiceOverDuckingAmount, 0.5);
       EXPECT_EQ(r.editorSettings.lastVocalChannelIx, -1);
       EXPECT_EQ(r.diagnostics.marks, (std::array<std::uint32_t, 3>{0, 0, 0}));
       EXPECT_EQ(r.diagnostics.failure, "");
     }},
    {"MixBpmStartString", R"({"mixBpmStart": "120"})", {"project.mixBpmStart is not a number"},
     [](const ProjectRecord& r) { EXPECT_EQ(r.mixBpmStart, -1); }},
    {"VersionTruncated", R"({"mixProjectVersion": 2.9})", {},
     [](const ProjectRecord& r) { EXPECT_EQ(r.mixProjectVersion, 2); }},
    {"VersionTrue", R"({"mixProjectVersion": true})", {},
     [](const ProjectRecord& r) { EXPECT_EQ(r.mixProjectVersion, 1); }},
    {"SidechainZero", R"({"editorSettings": {"voiceOverSidechainEnabled": 0}})", {},
     [](const ProjectRecord& r) { EXPECT_FALSE(r.editorSettings.voiceOverSidechainEnabled); }},
    {"SidechainNull", R"({"editorSettings": {"voiceOverSidechainEnabled": null}})", {},
     [](const ProjectRecord& r) { EXPECT_TRUE(r.editorSettings.voiceOverSidechainEnabled); }},
    {"EditorSettingsArray", R"({"editorSettings": [], "isMashup": true})", {"project.editorSettings is not an object"},
     [](const ProjectRecord& r) {
       // A member of the wrong kind costs only itself: the settings fall back to their defaults
       // and isMashup, which follows in the text, is still read.
       EXPECT_EQ(r.editorSettings, EditorSettings{});
       EXPECT_TRUE(r.isMashup);
     }},
    {"EditorSettingsNull", R"({"editorSettings": null})", {},
     [](const ProjectRecord& r) { EXPECT_EQ(r.editorSettings, EditorSettings{}); }},
    {"MutedChannels", R"({"editorSettings": {"mutedChannels": "0,2, 5", "sampleLaneAmount": "x"}})",
     {"project.editorSettings.sampleLaneAmount is not a number"},
     [](const ProjectRecord& r) { EXPECT_EQ(r.editorSettings.mutedChannels, (std::vector<std::int32_t>{0, 2, 5})); }},
    {"MutedChannelsNotIntegral", R"({"editorSettings": {"mutedChannels": "a,1.5"}})", {},
     [](const ProjectRecord& r) { EXPECT_TRUE(r.editorSettings.mutedChannels.empty()); }},
    {"MutedChannelsNumber", R"({"editorSettings": {"mutedChannels": 7}})", {},
     [](const ProjectRecord& r) { EXPECT_EQ(r.editorSettings.mutedChannels, std::vector<std::int32_t>{7}); }},
    {"MutedChannelsArray", R"({"editorSettings": {"mutedChannels": [1]}})",
     {"project.editorSettings.mutedChannels is not a string"}, nullptr},
    {"ControlDefaultsNumbered", R"({"controlDefaults": [{"value": "x"}]})",
     {"project.controlDefaults[0].value is not a number"}, nullptr},
    {"MixListWrong", R"({"mixList": "m1"})", {"project.mixList is not an array"}, [](const ProjectRecord& r) {
       // With one list wrong the marks are 1, 1, 0. The next row, with two lists wrong, has 1, 2,
       // 0, so only the second mark grows with the second problem.
       EXPECT_EQ(r.diagnostics.marks, (std::array<std::uint32_t, 3>{1, 1, 0}));
     }},
    {"BothListsWrong", R"({"mixList": "m1", "jingleList": 3})",
     {"project.mixList is not an array", "project.jingleList is not an array"}, [](const ProjectRecord& r) {
       EXPECT_EQ(r.diagnostics.marks, (std::array<std::uint32_t, 3>{1, 2, 0}));
     }},
    {"MixListKeys", R"({"mixList": ["m1", 2, null], "jingleList": ["j1"]})", {}, [](const ProjectRecord& r) {
       // Elements that are not strings are kept as their JSON text instead of being dropped: 2
       // becomes "2" and null becomes "null", and neither counts as a problem.
       EXPECT_EQ(r.mixList, (std::vector<std::string>{"m1", "2", "null"}));
       EXPECT_EQ(r.jingleList, std::vector<std::string>{"j1"});
     }},
    {"ProblemsInReadingOrder", R"({"jingleList": 1, "mixList": 2, "vstListEffects": 3,
       "editorSettings": {"usesVocalLane": "x"}, "name": true})",
     {"project.name is not a string", "project.editorSettings.usesVocalLane is not a boolean",
      "project.vstListEffects is not an array", "project.mixList is not an array", "project.jingleList is not an array"},
     nullptr},
};

// The last row above lists its members in another order than its expected problems: jingleList
// stands first in the text but is reported last, so the order is the reader's own and not the
// text's.
INSTANTIATE_TEST_SUITE_P(Cases, ProjectReading, ::testing::ValuesIn(projectCases), CaseName());

// One channel list text and the numbers expected from it, in the order of the text.
struct ChannelListCase {
  std::string name;
  std::string text;
  std::vector<std::int32_t> channels;

  // GoogleTest finds this by argument lookup and prints the row's name in failures instead of its
  // contents.
  friend void PrintTo(const ChannelListCase& row, std::ostream* out) { *out << row.name; }
};

class ChannelList : public ::testing::TestWithParam<ChannelListCase> {};

// A piece counts only if all of it, blanks aside, is a number with a whole value: "2e1" gives 20,
// while "2.5" and "3a" are dropped without stopping the pieces after them.
TEST_P(ChannelList, ReadsIntegralPieces) { EXPECT_EQ(parseChannelList(GetParam().text), GetParam().channels); }

// Empty pieces are skipped and duplicates kept. A whole number beyond 32 bits is not dropped: 3e9
// comes out as the lowest int, written as -2147483647 - 1 because 2147483648 does not fit an int
// literal.
const std::vector<ChannelListCase> channelListCases = {
    {"Mixed", "1, 3,,x,2.5, 4 ", {1, 3, 4}},
    {"Exponent", "2e1", {20}},
    {"Negative", "-1", {-1}},
    {"NonFinite", "inf,nan,-infinity,1e400", {}},
    {"Empty", "", {}},
    {"TrailingComma", "1,", {1}},
    {"BlankPieceSkipped", "1, ,2", {1, 2}},
    {"TabsAndLineEnds", "\t5\r\n,\n6", {5, 6}},
    {"Hexadecimal", "0x10", {16}},
    {"Duplicates", "3,3", {3, 3}},
    {"TrailingGarbage", "3a", {}},
    {"OutOfIntRange", "3e9", {-2147483647 - 1}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChannelList, ::testing::ValuesIn(channelListCases), CaseName());

}  // namespace
}  // namespace tessaro::audio_engine::model
