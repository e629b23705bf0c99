// The project's effect lists (multi-effects, plug-in effects, master effects), read through the
// project record on both paths.
#include <gtest/gtest.h>

#include "engine/model/records/project_record.h"
#include "engine/model/tests/both_paths.h"

namespace tessaro::audio_engine::model {
namespace {

using testing::CaseName;
using testing::checkBothPaths;
using testing::ReaderCase;

using ListCase = ReaderCase<ProjectRecord>;
// Checks how the effect lists of a project record are read, by running a table of JSON samples
// through readProjectRecord. The fixture has no state: a row brings the JSON, the expected texts
// in order and a check on the record, or nullptr where the texts are enough.
class ProjectEffectLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(ProjectEffectLists, ReadAlikeOnBothPaths) {
  // The project reader takes no key, so its texts start with "project." and no table name or key
  // follows.
  checkBothPaths(GetParam(), [](const auto& source) { return readProjectRecord(source); });
}

// Most list texts name the member but not the element's index, so a text does not tell which
// element was bad. In the last row the JSON has the four lists in reverse, yet the texts follow
// the reader's order: multiEffectList, vstListEffects, vstListMaster, masterEffects.
const std::vector<ListCase> listCases = {
    {"MultiEffectNotAnObjectEndsTheList", R"({"multiEffectList": [{"id": "a"}, 5, {"id": "b"}], "mixList": ["m1"]})",
     {}, [](const ProjectRecord& r) {
       // The number 5 ends this list: "a" is kept and "b" is never added.
       ASSERT_EQ(r.multiEffectList.size(), 1u);
       EXPECT_EQ(r.multiEffectList[0].id, "a");
       EXPECT_EQ(r.multiEffectList[0].order, -1);
       EXPECT_FALSE(r.multiEffectList[0].enabled);
       // The message is stored apart from the ordinary texts, which stay empty, and reading goes
       // on to fill mixList. It is the project build that turns this message into an exception.
       EXPECT_EQ(r.diagnostics.failure, "[json.exception.type_error.306] cannot use value() with number");
       EXPECT_EQ(r.mixList, std::vector<std::string>{"m1"});
     }},
    {"MultiEffectNull", R"({"multiEffectList": [null]})", {}, [](const ProjectRecord& r) {
       EXPECT_TRUE(r.multiEffectList.empty());
       EXPECT_EQ(r.diagnostics.failure, "[json.exception.type_error.306] cannot use value() with null");
     }},
    {"MultiEffectMembers", R"({"multiEffectList": [{"order": true, "xValue": 0.5, "yValue": "y", "isOutEffect": 1}]})",
     {}, [](const ProjectRecord& r) {
       const MultiEffect& effect = r.multiEffectList.at(0);
       // A boolean counts as a number for order, so true becomes 1. The string "3" in the next row
       // is not parsed: it is reported and leaves the default -1.
       EXPECT_EQ(effect.order, 1);
       EXPECT_EQ(effect.xValue, "0.5");
       EXPECT_EQ(effect.yValue, "y");
       EXPECT_TRUE(effect.isOutEffect);
     }},
    {"MultiEffectOrderString", R"({"multiEffectList": [{"order": "3"}]})",
     {"project.multiEffectList.order is not a number"},
     [](const ProjectRecord& r) { EXPECT_EQ(r.multiEffectList.at(0).order, -1); }},
    {"MultiEffectChannels", R"({"multiEffectList": [{"channelList": [{"channelNr": 2}, 7]}]})", {},
     [](const ProjectRecord& r) {
       // A channel that is no object becomes a default channel without a text, whereas a
       // non-object in the surrounding effect list ends that list.
       EXPECT_EQ(r.multiEffectList.at(0).channelList, (std::vector<EffectChannel>{{2, "", ""}, {0, "", ""}}));
     }},
    {"MultiEffectChannelsWrong", R"({"multiEffectList": [{"channelList": {}}, {"channelList": [{"state": 1.5}]}]})",
     {"project.multiEffectList.channelList is not an array"}, [](const ProjectRecord& r) {
       // The wrong channelList of the first effect is reported but does not stop the second effect
       // from being read.
       EXPECT_EQ(r.multiEffectList.at(1).channelList.at(0).state, "1.5");
     }},
    {"MultiEffectParameters",
     R"({"multiEffectList": [{"parameters": [{"controlName": 3, "defVal": true, "minVal": -1, "group": "g"}, "x"]},
       {"parameters": {}}]})",
     {}, [](const ProjectRecord& r) {
       ASSERT_EQ(r.multiEffectList.size(), 2u);
       // The numeric controlName is not turned into text and not reported either; among the
       // strings only the group arrives. The element "x" still counts, as a parameter with default
       // values.
       EXPECT_EQ(r.multiEffectList[0].parameters,
                 (std::vector<MultiEffectParameter>{{true, false, "", "", "g", 0, -1}, {}}));
       EXPECT_TRUE(r.multiEffectList[1].parameters.empty());
     }},
    {"VstWithoutDescription", R"({"vstListEffects": [{"name": "Echo", "pluginType": "vst"},
       {"pluginType": "VST"}, {"pluginType": "vst3"}, {}]})",
     {}, [](const ProjectRecord& r) {
       ASSERT_EQ(r.vstListEffects.size(), 4u);
       EXPECT_EQ(r.vstListEffects[0].name, "Echo");
       // The match is exact and case-sensitive: "vst" becomes "VST3", while "VST", "vst3" and an
       // absent type all end up as "AudioUnit".
       EXPECT_EQ(r.vstListEffects[0].pluginType, "VST3");
       EXPECT_EQ(r.vstListEffects[1].pluginType, "AudioUnit");
       EXPECT_EQ(r.vstListEffects[2].pluginType, "AudioUnit");
       EXPECT_EQ(r.vstListEffects[3].pluginType, "AudioUnit");
       EXPECT_FALSE(r.vstListEffects[0].pluginDescription.has_value());
     }},
    {"VstDescription", R"({"vstListEffects": [{"name": 5, "pluginType": [],
       "pluginDescription": {"identifierString": "id1", "pluginName": "P", "format": "VST3", "uniqueId": 7.5,
       "isEffect": true, "manufacturerName": "M"}}]})",
     {}, [](const ProjectRecord& r) {
       const VstEffect& effect = r.vstListEffects.at(0);
       ASSERT_TRUE(effect.pluginDescription.has_value());
       // With a description present, name and type come from its pluginName and format. The
       // effect's own name 5 and type [] are of the wrong kind but lead to no text.
       EXPECT_EQ(effect.name, "P");
       EXPECT_EQ(effect.pluginType, "VST3");
       EXPECT_EQ(effect.pluginDescription->identifierString, "id1");
       EXPECT_EQ(effect.pluginDescription->uniqueId, 7);
       EXPECT_TRUE(effect.pluginDescription->isEffect);
       EXPECT_EQ(effect.pluginDescription->manufacturerName, "M");
     }},
    {"VstDescriptionWithoutIdentifier", R"({"vstListEffects": [{"pluginDescription": {"identifierString": "",
       "pluginName": "P", "uniqueId": "x"}}, {"pluginDescription": {"format": "VST3"}}]})",
     {}, [](const ProjectRecord& r) {
       EXPECT_FALSE(r.vstListEffects.at(0).pluginDescription.has_value());
       // A description lacking its identifier is dropped as a whole, so its format "VST3" has no
       // influence and the type falls back to "AudioUnit". The bad uniqueId in the first
       // description is not reported either.
       EXPECT_FALSE(r.vstListEffects.at(1).pluginDescription.has_value());
       EXPECT_EQ(r.vstListEffects.at(1).pluginType, "AudioUnit");
     }},
    {"VstDescriptionIdentifierKinds", R"({"vstListEffects": [{"pluginDescription": {"identifierString": true}},
       {"pluginDescription": {"identifierString": 12, "uniqueId": "u"}}]})",
     {"project.vstListEffects.pluginDescription.identifierString is not a string",
      "project.vstListEffects.pluginDescription.uniqueId is not a number"},
     [](const ProjectRecord& r) {
       // A boolean identifier is reported and the description dropped. The number 12 is accepted
       // as the text "12", so that description is kept and its bad uniqueId gets reported.
       EXPECT_FALSE(r.vstListEffects.at(0).pluginDescription.has_value());
       ASSERT_TRUE(r.vstListEffects.at(1).pluginDescription.has_value());
       EXPECT_EQ(r.vstListEffects.at(1).pluginDescription->identifierString, "12");
     }},
    {"VstDescriptionNotAnObject", R"({"vstListMaster": [{"pluginDescription": []}]})",
     {"project.vstListMaster.pluginDescription is not an object"}, nullptr},
    {"VstChannelsWithoutInstanceDropped", R"({"vstListEffects": [{"channelList": [{"channelNr": 1},
       {"instanceId": "i2", "channelNr": "x", "state": "s"}]}]})",
     {"project.vstListEffects.channelList.channelNr is not a number"}, [](const ProjectRecord& r) {
       // Plug-in channels need an instanceId, so the first is dropped; multi-effect channels are
       // kept without one. In the second, the bad channelNr becomes 0 and the rest is still read.
       EXPECT_EQ(r.vstListEffects.at(0).channelList, (std::vector<EffectChannel>{{0, "i2", "s"}}));
     }},
    {"VstParameters", R"({"vstListEffects": [{"parameters": [{"name": "n", "controlName": "c", "group": "g",
       "definition": "Float:range>0..1", "label": 3, "defVal": 0.5, "minVal": -1, "maxVal": 1, "colorIx": 2.5},
       7, {"label": []}]}]})",
     {"project.vstListEffects.parameters.label is not a string"}, [](const ProjectRecord& r) {
       const auto& parameters = r.vstListEffects.at(0).parameters;
       // The bare 7 and the element with a bad label both stay in the list, so three elements give
       // three parameters.
       ASSERT_EQ(parameters.size(), 3u);
       EXPECT_EQ(parameters[0], (PluginParameter{"n", "c", "g", "Float:range>0..1", "3", 0.5, -1, 1, 2}));
       EXPECT_EQ(parameters[1], PluginParameter{});
     }},
    {"VstNonObjectElement", R"({"vstListMaster": ["x"]})", {}, [](const ProjectRecord& r) {
       ASSERT_EQ(r.vstListMaster.size(), 1u);
       // Unlike in multiEffectList, a non-object does not end this list or set a failure; it
       // yields a default effect.
       EXPECT_EQ(r.vstListMaster[0], VstEffect{});
       EXPECT_EQ(r.vstListMaster[0].pluginType, "AudioUnit");
     }},
    {"MasterEffectsEnabled", R"({"masterEffects": [{"enabled": 0}, {"enabled": false}, {"enabled": "no"},
       {"parameters": [{"controlName": "volume"}, {}], "id": "m", "vstId": 4}]})",
     {}, [](const ProjectRecord& r) {
       ASSERT_EQ(r.masterEffects.size(), 4u);
       // Only a real false switches a master effect off; 0 and "no" leave it on, without a text.
       // These elements also lack parameters and are kept, while the trackEffects of a mix track
       // skip such elements.
       EXPECT_TRUE(r.masterEffects[0].enabled);
       EXPECT_FALSE(r.masterEffects[1].enabled);
       EXPECT_TRUE(r.masterEffects[2].enabled);
       EXPECT_EQ(r.masterEffects[3], (VstTrackEffect{"m", "4", {"volume", ""}, true}));
     }},
    {"MasterEffectProblems", R"({"masterEffects": [{"parameters": [{"controlName": 1.5}, {"controlName": true}]},
       {"parameters": 3}]})",
     {"project.masterEffects.parameters.controlName is not a string", "project.masterEffects.parameters is not an array"},
     [](const ProjectRecord& r) {
       // 1.5 is accepted as text, true is reported and leaves an empty name. The entry remains, so
       // the names keep their positions.
       EXPECT_EQ(r.masterEffects.at(0).parameters, (std::vector<std::string>{"1.5", ""}));
     }},
    {"ListOrder", R"({"masterEffects": 1, "vstListMaster": 2, "vstListEffects": 3, "multiEffectList": 4})",
     {"project.multiEffectList is not an array", "project.vstListEffects is not an array",
      "project.vstListMaster is not an array", "project.masterEffects is not an array"},
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProjectEffectLists, ::testing::ValuesIn(listCases), CaseName());

}  // namespace
}  // namespace tessaro::audio_engine::model
