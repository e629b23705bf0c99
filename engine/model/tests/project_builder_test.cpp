// Building a project from a snapshot: resolved links, missing references as diagnostics in field
// order, and the few records that make a build fail.
#include <gtest/gtest.h>

#include "engine/model/store/invalid_records.h"
#include "engine/model/project/project.h"
#include "engine/model/store/record_store.h"

namespace tessaro::audio_engine::model {
namespace {

// Describes one record to load, with its JSON still as text. Tests list rows in whatever order
// suits them, since the built project follows table and key order instead.
struct Row {
  Table table;
  std::string key;
  std::string json;
};

// Puts all rows into one change set and loads it into a fresh store, which is why the built
// project reports revision 1. The store is local and gone on return; the shared pointer keeps the
// snapshot alive for the caller.
std::shared_ptr<const Snapshot> snapshotOf(const std::vector<Row>& rows) {
  ChangeSet changes;
  for (const Row& row : rows) {
    RecordUpsert upsert;
    upsert.table = row.table;
    upsert.key = row.key;
    upsert.recordText = row.json;
    changes.upserts.push_back(std::move(upsert));
  }
  RecordStore store;
  store.load(std::move(changes));
  return store.snapshot();
}

// The snapshot is a temporary that is released as soon as buildProject returns. Tests using this
// helper therefore look at a project whose snapshot they no longer hold, so its links must not
// point into that snapshot.
std::shared_ptr<const Project> build(const std::vector<Row>& rows) { return buildProject(*snapshotOf(rows)); }

// Turns a failed build into its message so that tests can compare plain strings. A build that
// succeeds returns "built", which shows up as a readable mismatch. Only InvalidRecords is caught:
// another exception type leaves the helper and fails the test by itself.
std::string buildFailure(const std::vector<Row>& rows) {
  try {
    build(rows);
  } catch (const InvalidRecords& error) {
    return error.what();
  }
  return "built";
}

// A build fails without a project record, so tests that care about other tables add this one,
// which has all members at their defaults.
const Row projectRow{Table::project, "project", "{}"};

TEST(ProjectBuilding, OnlyAProjectRecord) {
  const auto project = build({{Table::project, "project", R"({"name": "mix", "mixProjectVersion": 3})"}});
  EXPECT_EQ(project->revision, 1u);
  EXPECT_EQ(project->name, "mix");
  EXPECT_EQ(project->mixProjectVersion, 3);
  EXPECT_TRUE(project->mixData.empty());
  EXPECT_TRUE(project->resolvedMixList.empty());
  EXPECT_TRUE(project->autoEffects.empty());
  EXPECT_TRUE(project->diagnostics.empty());
  EXPECT_FALSE(project->usesPlugins());
}

TEST(ProjectBuilding, NeedsAProjectRecord) {
  // Other valid records do not make up for the missing project record. This is a failure and not a
  // diagnostic, so no project comes back at all.
  EXPECT_EQ(buildFailure({{Table::mixData, "m1", "{}"}, {Table::audio, "t1", "{}"}}), "the snapshot has no project record");
}

// Texts from reading a record and texts from linking it have to come out as one list in field
// order. The reader alone knows two of these five, controlDefaults and the track effect id; the
// three about missing references are found only while linking, and must land between them.
TEST(ProjectBuilding, MixTrackTextsInterleaveAtTheirMarks) {
  const auto project = build({
      projectRow,
      {Table::automations, "a1", R"({"controlName": "volume"})"},
      {Table::automations, "a2", "{}"},
      {Table::mixData, "m1", R"({"controlDefaults": [{"value": "v"}], "automations": ["a1", "x", "a2"],
        "structureKey": "nosuch", "libraryKey": "nolib", "trackEffects": [{"parameters": [], "id": 1}]})"},
  });
  EXPECT_EQ(project->diagnostics, (std::vector<std::string>{
                                      "mixData/m1.controlDefaults[0].value is not a number",
                                      "mixData/m1 references missing automation x",
                                      "mixData/m1 references missing trackStructure nosuch",
                                      "mixData/m1 references missing audio nolib",
                                      "mixData/m1.trackEffects[0].id is not a string",
                                  }));
  const MixData& m1 = project->mixData.at("m1");
  // The missing key "x" leaves no null slot behind: three keys give two links, still in the order
  // of the automations list. An index into the resolved list is thus not an index into the key
  // list.
  ASSERT_EQ(m1.resolvedAutomations.size(), 2u);
  // Links are compared by address, as they must point at the entries in this project's own maps
  // and not at copies.
  EXPECT_EQ(m1.resolvedAutomations[0], &project->automations.at("a1"));
  EXPECT_EQ(m1.resolvedAutomations[1], &project->automations.at("a2"));
  // Neither the named structure nor the audio exists, so there is nothing to take beats from and
  // the link stays null. Users of resolvedBeatData have to allow for that.
  EXPECT_EQ(m1.resolvedBeatData, nullptr);
  EXPECT_EQ(project->audioOf(m1), nullptr);
}

// The rows are shuffled on purpose, with the project first, "b" before "a" and m2 before m1. The
// texts must follow the fixed table order, from automations through to the project record, and the
// key order within a table. For the project record, its own reading problem comes before its
// missing references.
TEST(ProjectBuilding, DiagnosticsFollowTableOrderThenKeyOrder) {
  const auto project = build({
      {Table::project, "project", R"({"name": 1.5, "mixList": ["gone"], "jingleList": ["nojingle"],
        "isMashup": "x"})"},
      {Table::trackEffects, "e1", R"({"duration": "d", "mixTrackKey": "m1"})"},
      {Table::autoEffects, "e2", R"({"duration": "d", "mixTrackKey": "m1"})"},
      {Table::jingles, "j1", R"({"mixDataKey": "m1", "type": "t"})"},
      {Table::mixData, "m2", R"({"pitch": "p"})"},
      {Table::mixData, "m1", R"({"pitch": "p"})"},
      {Table::audio, "t1", R"({"bpm": "b"})"},
      {Table::trackStructures, "s1", R"({"beatData": {}})"},
      {Table::automations, "b", R"({"controlName": []})"},
      {Table::automations, "a", R"({"controlName": []})"},
  });
  EXPECT_EQ(project->diagnostics, (std::vector<std::string>{
                                      "automations/a.controlName is not a string",
                                      "automations/b.controlName is not a string",
                                      "trackStructures/s1.beatData is not an array",
                                      "audio/t1.bpm is not a number",
                                      "mixData/m1.pitch is not a number",
                                      "mixData/m2.pitch is not a number",
                                      "jingles/j1.type is not a number",
                                      "autoEffects/e2.duration is not a number",
                                      "trackEffects/e1.duration is not a number",
                                      "project.isMashup is not a boolean",
                                      "project.mixList references missing mixData gone",
                                      "project.jingleList references missing jingle nojingle",
                                  }));
  // A numeric name is taken over as text, and so adds nothing to the diagnostics above.
  EXPECT_EQ(project->name, "1.5");
}

// Neither track has a libraryKey, and both name s9, which exists and has beats. It is still not
// used: the choice lies between a structure stored under the track's own key and no beats at all.
TEST(ProjectBuilding, MixTrackWithoutLibraryKeyUsesOnlyItsOwnStructure) {
  const auto project = build({
      projectRow,
      {Table::trackStructures, "m1", R"({"beatData": [{"nr": 1}]})"},
      {Table::trackStructures, "m2", R"({"beatData": []})"},
      {Table::trackStructures, "s9", R"({"beatData": [{"nr": 9}]})"},
      {Table::mixData, "m1", R"({"structureKey": "s9"})"},
      {Table::mixData, "m2", R"({"structureKey": "s9"})"},
  });
  // Ending up without beats, as m2 does, is a normal result and not worth a text.
  EXPECT_TRUE(project->diagnostics.empty());
  EXPECT_EQ(project->mixData.at("m1").resolvedBeatData, &project->trackStructures.at("m1"))
      << "a structure under the track's own key wins over its structureKey";
  EXPECT_EQ(project->mixData.at("m2").resolvedBeatData, nullptr) << "an own structure without beats is passed over";
}

// The source name picks an entry in the audio's beatGrids, and that entry names the structure. A
// track's own beatDataSource goes first: m3 asks for grid1 and gets s1. m1 names none, so the
// audio's grid2 applies and leads to s2.
TEST(ProjectBuilding, BeatDataFollowsTheBeatDataSource) {
  const std::string audio = R"({"beatDataSource": "grid2", "structureKey": "own",
    "beatGrids": [{"beatDataSource": "grid1", "trackStructureKey": "s1"},
                  {"beatDataSource": "grid2", "trackStructureKey": "s2"}]})";
  const std::vector<Row> base = {
      projectRow,
      {Table::audio, "t1", audio},
      {Table::trackStructures, "s1", R"({"beatData": [{"nr": 1}]})"},
      {Table::mixData, "m1", R"({"libraryKey": "t1"})"},
      {Table::mixData, "m3", R"({"libraryKey": "t1", "beatDataSource": "grid1"})"},
      {Table::mixData, "m4", R"({"libraryKey": "t1", "beatDataSource": "grid9"})"},
  };
  // The same base rows are built twice, with s2 as the only difference, so a changed link for m1
  // can come only from that structure.
  auto rows = base;
  rows.push_back({Table::trackStructures, "s2", R"({"beatData": [{"nr": 2}]})"});
  const auto withS2 = build(rows);
  EXPECT_EQ(withS2->mixData.at("m1").resolvedBeatData, &withS2->trackStructures.at("s2"));
  EXPECT_EQ(withS2->mixData.at("m3").resolvedBeatData, &withS2->trackStructures.at("s1"));
  const Audio& t1 = withS2->audio.at("t1");
  EXPECT_EQ(t1.resolvedBeatData, &t1.beatData) << "an unknown structureKey falls back to the audio's own beats, quietly";
  // No grid is called grid9, so m4 falls back to the beats of the audio and not to the audio's
  // grid2 entry.
  EXPECT_EQ(withS2->mixData.at("m4").resolvedBeatData, &t1.beatData);
  EXPECT_EQ(withS2->audioOf(withS2->mixData.at("m1")), &t1);
  EXPECT_TRUE(withS2->diagnostics.empty());

  const auto withoutS2 = build(base);
  // The grid2 entry still matches, but the structure it names is not loaded. m1 then gets the
  // audio's own beats. This record has no beatData member, yet the link is the address of
  // t1.beatData and not null.
  EXPECT_EQ(withoutS2->mixData.at("m1").resolvedBeatData, &withoutS2->audio.at("t1").beatData);
}

TEST(ProjectBuilding, AudioStructureKeyLinksTheStructure) {
  const auto project = build({projectRow,
                              {Table::audio, "t1", R"({"structureKey": "s1", "beatData": [{"nr": 5}]})"},
                              {Table::trackStructures, "s1", R"({"beatData": [{"nr": 1}]})"}});
  // The audio has beats of its own (nr 5), but a structureKey that can be resolved takes
  // precedence over them.
  EXPECT_EQ(project->audio.at("t1").resolvedBeatData, &project->trackStructures.at("s1"));
}

TEST(ProjectBuilding, BeatListsAreSharedWithTheSnapshot) {
  // The snapshot is kept in a variable, as the comparison below reads from it after the build;
  // build() would already have released it.
  const auto snapshot = snapshotOf({projectRow, {Table::trackStructures, "s1", R"({"beatData": [{"nr": 1}]})"}});
  const auto project = buildProject(*snapshot);
  EXPECT_EQ(project->trackStructures.at("s1").beats, snapshot->trackStructures->at("s1")->beats);
}

TEST(ProjectBuilding, JingleWithEmptyMixDataKey) {
  const auto project = build({projectRow,
                              {Table::mixData, "m1", "{}"},
                              {Table::jingles, "j1", R"({"repeatCount": "r"})"},
                              {Table::jingles, "j2", R"({"mixDataKey": "m1"})"}});
  // Without a mixDataKey the lookup fails like that of an unknown key, so the text ends in a space
  // with no key after it. That trailing space is part of the expected string. For jingles the link
  // text comes before the record's own reading problem, the reverse of the project record.
  EXPECT_EQ(project->diagnostics, (std::vector<std::string>{"jingles/j1 references missing mixData ",
                                                            "jingles/j1.repeatCount is not a number"}));
  // An unresolved jingle is kept in the map with a null link, so code that follows resolvedMixData
  // has to check it.
  EXPECT_EQ(project->jingles.at("j1").resolvedMixData, nullptr);
  EXPECT_EQ(project->jingles.at("j2").resolvedMixData, &project->mixData.at("m1"));
}

TEST(ProjectBuilding, OnlyTrackEffectsMayNameAJingle) {
  const auto project = build({projectRow,
                              {Table::jingles, "j1", "{}"},
                              {Table::trackEffects, "t", R"({"mixTrackKey": "j1"})"},
                              {Table::autoEffects, "a", R"({"mixTrackKey": "j1"})"}});
  // Both effects name j1, which is a jingle and no mix track. The track effect finds it and stays
  // silent, the automatic effect reports a missing track.
  EXPECT_EQ(project->diagnostics,
            (std::vector<std::string>{"jingles/j1 references missing mixData ", "autoEffects/a references missing track j1"}));
  ASSERT_EQ(project->trackEffects.size(), 1u);
  // The failed lookup does not remove the automatic effect from its list.
  ASSERT_EQ(project->autoEffects.size(), 1u);
}

TEST(ProjectBuilding, EffectAutomationTextsAtTheirMarks) {
  const auto project = build({projectRow,
                              {Table::mixData, "m1", "{}"},
                              {Table::automations, "a1", "{}"},
                              {Table::trackEffects, "e1", R"({"mixTrackKey": "m1", "controlDefaults": 1,
                                "primaryAutomation": ["a1", "p"], "secondaryAutomation": "s",
                                "effects": [{"effectName": []}]})"}});
  // The order is that of the effect's fields: effects, controlDefaults, primary and then secondary
  // automation. The missing "p" is known only when linking, yet it has to stand between two texts
  // from reading. Texts from inside the effects list carry no index.
  EXPECT_EQ(project->diagnostics, (std::vector<std::string>{
                                      "trackEffects/e1.effects.effectName is not a string",
                                      "trackEffects/e1.controlDefaults is not an array",
                                      "trackEffects/e1 references missing automation p",
                                      "trackEffects/e1.secondaryAutomation is not an array",
                                  }));
  const Effect& effect = *project->trackEffects.at(0);
  EXPECT_EQ(effect.resolvedPrimaryAutomation, std::vector<const Automation*>{&project->automations.at("a1")});
  // A secondaryAutomation that is a plain string is not treated as a list of one: "s" is never
  // looked up, so there is no second text about a missing automation.
  EXPECT_TRUE(effect.resolvedSecondaryAutomation.empty());
}

// An automatic effect and a track effect under one key are different effects: both are kept, each
// list links to its own.
TEST(ProjectBuilding, AutomaticAndTrackEffectWithOneKeyAreBothKept) {
  const auto project = build({projectRow,
                              {Table::mixData, "m1", "{}"},
                              {Table::mixData, "m2", "{}"},
                              {Table::autoEffects, "e1", R"({"mixTrackKey": "m1", "effectType": "echo"})"},
                              {Table::trackEffects, "e1", R"({"mixTrackKey": "m2", "effectType": "filter"})"}});
  ASSERT_EQ(project->autoEffects.size(), 1u);
  ASSERT_EQ(project->trackEffects.size(), 1u);
  EXPECT_EQ(project->autoEffects[0]->effectType, "echo");
  // The JSON holds no such flag; it follows from the table the record was loaded from.
  EXPECT_FALSE(project->autoEffects[0]->isTrackEffect);
  EXPECT_EQ(project->trackEffects[0]->effectType, "filter");
  EXPECT_EQ(project->trackEffects[0]->mixTrackKey, "m2");
  EXPECT_TRUE(project->trackEffects[0]->isTrackEffect);
  // The lists hold pointers into two separate maps. With a single map by key, the two "e1" records
  // would compete for one entry.
  EXPECT_EQ(project->autoEffects[0], &project->autoEffectMap.at("e1"));
  EXPECT_EQ(project->trackEffects[0], &project->trackEffectMap.at("e1"));
}

TEST(ProjectBuilding, EffectListsInKeyOrder) {
  const auto project = build({projectRow,
                              {Table::mixData, "m", "{}"},
                              {Table::autoEffects, "b", R"({"mixTrackKey": "m"})"},
                              {Table::autoEffects, "a", R"({"mixTrackKey": "m"})"}});
  // "b" is loaded first but listed second: key order decides, not load order.
  ASSERT_EQ(project->autoEffects.size(), 2u);
  EXPECT_EQ(project->autoEffects[0]->key, "a");
  EXPECT_EQ(project->autoEffects[1]->key, "b");
}

TEST(ProjectBuilding, MixListLinksRepeatsAndReportsEachMissingOccurrence) {
  const auto project = build({{Table::project, "project", R"({"mixList": ["m2", "x", "m2", "x"], "jingleList": ["j1"]})"},
                              {Table::mixData, "m2", "{}"},
                              {Table::jingles, "j1", R"({"mixDataKey": "m2"})"}});
  // The list m2, x, m2, x gives two links to the same MixData: repeats are kept and missing keys
  // skipped. The second m2 moves from index 2 to index 1, so positions differ from those in
  // mixList. The missing key is reported once per occurrence, hence the same text twice.
  EXPECT_EQ(project->resolvedMixList,
            (std::vector<const MixData*>{&project->mixData.at("m2"), &project->mixData.at("m2")}));
  EXPECT_EQ(project->resolvedJingleList, std::vector<const Jingle*>{&project->jingles.at("j1")});
  EXPECT_EQ(project->diagnostics, (std::vector<std::string>{"project.mixList references missing mixData x",
                                                            "project.mixList references missing mixData x"}));
}

// A list element that is no object makes these builds fail instead of adding a diagnostic.
// Messages are compared in full, and they differ by the kind of the bad element, which lets the
// cases below tell which of two bad records was reached first.
TEST(ProjectBuilding, FailureTextsEndTheBuild) {
  const std::string numberFailure = "[json.exception.type_error.306] cannot use value() with number";
  const std::string nullFailure = "[json.exception.type_error.306] cannot use value() with null";
  EXPECT_EQ(buildFailure({projectRow, {Table::trackEffects, "e1", R"({"effects": [7]})"}}), numberFailure);
  // Both records are bad. The null message proves that the automatic effect "z" was reached before
  // the track effect "a", despite its later key and later row.
  EXPECT_EQ(buildFailure({projectRow, {Table::trackEffects, "a", R"({"effects": [7]})"},
                          {Table::autoEffects, "z", R"({"effects": [null]})"}}),
            nullFailure)
      << "automatic effects are added first";
  // The project's own list is bad too and would give a message ending in "string". The null
  // message shows that the effect ended the build before that.
  EXPECT_EQ(buildFailure({{Table::project, "project", R"({"multiEffectList": ["x"]})"},
                          {Table::autoEffects, "z", R"({"effects": [null]})"}}),
            nullFailure)
      << "the project record comes last";
  // With nothing else wrong, the failure noted while reading the project record ends the build as
  // well.
  EXPECT_EQ(buildFailure({{Table::project, "project", R"({"multiEffectList": [true]})"}}),
            "[json.exception.type_error.306] cannot use value() with boolean");
}

TEST(ProjectBuilding, UsesPluginsWhenAPluginRunsOnAChannel) {
  // An entry in a plug-in list is not enough: the first has no channels, and the channel of the
  // second has no instanceId.
  EXPECT_FALSE(build({{Table::project, "project", R"({"vstListEffects": [{"channelList": []}],
                       "vstListMaster": [{"channelList": [{"channelNr": 1}]}]})"}})
                   ->usesPlugins());
  // One running plug-in is enough, in either list, and the empty effect before it must not stop
  // the search.
  EXPECT_TRUE(build({{Table::project, "project", R"({"vstListMaster": [{}, {"channelList": [{"instanceId": "i"}]}]})"}})
                  ->usesPlugins());
  EXPECT_TRUE(build({{Table::project, "project", R"({"vstListEffects": [{"channelList": [{"instanceId": "i"}]}]})"}})
                  ->usesPlugins());
}

// The inner block destroys the store and the snapshot before anything is checked, leaving the
// project as the sole owner of what it points to.
TEST(ProjectBuilding, ProjectOutlivesItsSnapshotAndStore) {
  std::shared_ptr<const Project> project;
  {
    RecordStore store;
    RecordUpsert mix;
    mix.table = Table::mixData;
    mix.key = "m1";
    mix.recordText = R"({"libraryKey": "t1", "automations": ["a1"]})";
    RecordUpsert automation;
    automation.table = Table::automations;
    automation.key = "a1";
    // This record is handed over as parsed JSON, while the mix track above uses recordText. One
    // change set may mix both forms.
    automation.record = nlohmann::json::parse(R"({"points": [{"time": 4}]})");
    RecordUpsert projectUpsert;
    projectUpsert.table = Table::project;
    projectUpsert.key = "project";
    projectUpsert.record = nlohmann::json::parse(R"({"mixList": ["m1"]})");
    ChangeSet changes;
    changes.upserts = {std::move(mix), std::move(automation), std::move(projectUpsert)};
    store.load(std::move(changes));
    project = buildProject(*store.snapshot());
  }
  ASSERT_EQ(project->resolvedMixList.size(), 1u);
  // Follows the links from the mix list to the track, its automation and that automation's points.
  // A pointer into the destroyed snapshot would be read after its memory was freed.
  const MixData& m1 = *project->resolvedMixList[0];
  ASSERT_EQ(m1.resolvedAutomations.size(), 1u);
  EXPECT_EQ(m1.resolvedAutomations[0]->points.at(0).time, 4);
  // The missing audio is only a diagnostic, so the track is still built and linked to its
  // automation.
  EXPECT_EQ(project->diagnostics, std::vector<std::string>{"mixData/m1 references missing audio t1"});
}

}  // namespace
}  // namespace tessaro::audio_engine::model
