// Mix timeline construction: clips from the mix list and the jingle list, lane count, clip links,
// audio use numbers, cue keys and once-only diagnostics.
#include "engine/timeline/mix/mix_timeline.h"

#include <gtest/gtest.h>

#include "engine/timeline/tests/timeline_test_support.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

std::vector<std::string> keysOf(const std::vector<ClipTimeline*>& clips) {
  std::vector<std::string> keys;
  for (const ClipTimeline* clip : clips) keys.push_back(clip->key());
  return keys;
}

// Each fault in the records has its own report: a track listed twice, a track without audio, a
// jingle without mix data and a second transition on one track. The rest of the mix is still
// built.
TEST(MixTimelineConstruction, ClipListsAndTheirReports) {
  ProjectRecords records;
  records.addAudio("a", {.beats = 32});
  records.addMixTrack("m1", "a");
  records.addMixTrack("m2", "a");
  records.project()["mixList"].push_back("m1");
  records.addMixTrack("lost", "nosuchaudio");
  records.addJingle("j1", "jm1", "a");
  records.addJingle("j2", "jm2", "a");
  records.record(model::Table::jingles, "j2")["mixDataKey"] = "nosuchmix";
  records.addJingle("j3", "jm3", "a");
  records.addTransition("t1", "m1", 8);
  records.addTransition("t2", "m2", 8);
  records.addTransition("t3", "m1", 8);
  const auto mix = passed(records, 0);

  EXPECT_EQ(keysOf(mix->mainClips()), (std::vector<std::string>{"m1", "m2", "m1"}));
  EXPECT_EQ(keysOf(mix->sampleClips()), (std::vector<std::string>{"j1", "j3"}));
  EXPECT_EQ(keysOf(mix->mainLaneClips()), keysOf(mix->mainClips()));
  // The two entries of m1 share one clip, so the store holds m1, m2, j1 and j3.
  EXPECT_EQ(mix->clipStore().size(), 4u);
  // Indexes count kept clips within their own list: j2 is dropped and leaves no gap, so j3 follows
  // j1 directly.
  EXPECT_EQ(clipOf(*mix, "j3").index(), 1);
  EXPECT_EQ(clipOf(*mix, "m2").index(), 1);
  // Main clips first, then sample clips; a clip listed twice keeps the later number.
  EXPECT_EQ(clipOf(*mix, "m1").audioUse, 2);
  // Numbers start at 0 and run through both lists. m1 takes 0, m2 takes 1, m1 is renumbered 2, and
  // the jingles go on with 3 and 4.
  EXPECT_EQ(clipOf(*mix, "m2").audioUse, 1);
  EXPECT_EQ(clipOf(*mix, "j1").audioUse, 3);
  EXPECT_EQ(clipOf(*mix, "j3").audioUse, 4);
  EXPECT_EQ(mix->diagnostics(), (std::vector<std::string>{
                                    "m1 is listed twice; the app plays one clip for both",
                                    "lost has no audio record and is dropped",
                                    "j2 has no mixData and is dropped",
                                    "autoEffects/t3 is a second transition of m1; the app deletes it",
                                }));
}

// The track m1 has no audio record, yet nothing is reported, which shows that the mix list is not
// even examined.
TEST(MixTimelineConstruction, CanvasModeReadsNoMixList) {
  ProjectRecords records;
  records.project()["isCanvasMode"] = true;
  records.addAudio("a", {.beats = 32});
  records.addMixTrack("m1", "nosuchaudio");
  records.addMixTrack("m2", "a");
  records.addJingle("j1", "jm1", "a");
  const auto mix = passed(records, 0);
  EXPECT_TRUE(mix->mainClips().empty());
  EXPECT_TRUE(mix->mainLaneClips().empty());
  EXPECT_EQ(mix->sampleClips().size(), 1u);
  EXPECT_TRUE(mix->diagnostics().empty());
}

TEST(MixTimelineConstruction, LaneCount) {
  struct Case {
    bool canvas;
    bool hasSampleLanes;
    int sampleLaneAmount;
    std::vector<int> channels;
    int lastVocalChannel;
    int lanes;
  };
  // Outside canvas mode there are two lanes plus the sample lanes: 2 gives 4, while 20 gives 12
  // and not 22. A jingle on channel 6 needs lanes 0 to 6, so 7, unless lastVocalChannelIx is also
  // 6. In canvas mode channel 3 raises 1 lane to 4, and channel 14 stops at 10.
  const Case cases[] = {
      {false, false, 2, {}, -1, 4},   {false, false, 20, {}, -1, 12}, {false, false, 2, {6}, -1, 7},
      {false, false, 2, {6}, 6, 4},   {false, false, 0, {}, -1, 2},   {true, false, 2, {}, -1, 5},
      {true, true, 0, {}, -1, 1},     {true, true, 0, {3}, -1, 4},    {true, false, 2, {14}, -1, 10},
  };
  for (const Case& c : cases) {
    ProjectRecords records;
    records.project()["isCanvasMode"] = c.canvas;
    records.project()["editorSettings"] = {{"hasSampleLanes", c.hasSampleLanes},
                                           {"sampleLaneAmount", c.sampleLaneAmount},
                                           {"lastVocalChannelIx", c.lastVocalChannel}};
    records.addAudio("a", {.beats = 8});
    for (std::size_t i = 0; i < c.channels.size(); ++i) {
      records.addJingle("j" + std::to_string(i), "jm" + std::to_string(i), "a", {.channel = c.channels[i]});
    }
    EXPECT_EQ(passed(records, 0)->laneCount(), c.lanes) << c.canvas << " " << c.sampleLaneAmount;
  }
}

TEST(MixTimelineConstruction, ClipLinksAndCueKeys) {
  ProjectRecords records;
  records.addAudio("a", {.beats = 64});
  json& track = records.addMixTrack("m", "a");
  json& cues = track["cueData"]["systemCuePoints"];
  // The track already holds two cues, so these three get indexes 2, 3 and 4, which the links below
  // rely on.
  cues.push_back({{"beat", 20}, {"type", 4}, {"cueKey", "m/timeline"}});
  cues.push_back({{"beat", 24}, {"type", 2}, {"cueKey", "m/loop"}});
  cues.push_back({{"beat", 28}, {"type", 4}});
  const auto link = [&](const std::string& key, const std::string& cueKey, int cueIndex) {
    records.addJingle(key, key + "Mix", "a");
    json& mixData = records.record(model::Table::mixData, key + "Mix");
    mixData["linkMixRecordKey"] = "m";
    mixData["linkMixRecordCueKey"] = cueKey;
    mixData["linkMixRecordCue"] = cueIndex;
  };
  // A key that names a cue of type 4 wins over the index. A key of another type gives way to an
  // index that points at a type 4 cue, as in byIndex, and is kept when the index is -1, as in
  // otherType.
  link("named", "m/timeline", 4);
  link("otherType", "m/loop", -1);
  link("byIndex", "m/loop", 4);
  link("unnamed", "", 2);
  link("indexNotTimeline", "", 3);
  records.addJingle("free", "freeMix", "a");
  const auto mix = passed(records, 0);
  // at() throws for a clip without an entry, so the check on "free" also shows that a jingle given
  // no link here still has one.
  const auto linkOf = [&](const std::string& key) { return mix->clipLinks().at(&clipOf(*mix, key)); };
  EXPECT_EQ(linkOf("named"), (ClipLink{"m", "m/timeline"}));
  EXPECT_EQ(linkOf("otherType"), (ClipLink{"m", "m/loop"}));
  EXPECT_EQ(linkOf("byIndex"), (ClipLink{"m", "m/cue/4"}));
  EXPECT_EQ(linkOf("unnamed"), (ClipLink{"m", "m/timeline"}));
  EXPECT_EQ(linkOf("indexNotTimeline"), (ClipLink{"m", ""}));
  EXPECT_EQ(linkOf("free"), (ClipLink{"", ""}));
  // A cue without a key gets one made from the track's key and the cue's index, the same text that
  // the byIndex link holds.
  EXPECT_EQ(clipOf(*mix, "m").cues[4].cueKey, "m/cue/4");
}

TEST(MixTimelineConstruction, ReportsAreKeptOnceAndClosedByFinalise) {
  ProjectRecords records;
  // Built directly, so that reports can be made before the first pass.
  const auto mix = std::make_shared<MixTimeline>(records.build());
  mix->report("b");
  mix->report("a");
  mix->report("b");
  // The second "b" is dropped and the order is that of first reporting, not alphabetical.
  EXPECT_EQ(mix->diagnostics(), (std::vector<std::string>{"b", "a"}));
  mix->firstUpdatePass();
  mix->updatePass();
  mix->finalise();
  // A report after finalise is ignored without an error. The list checked next also shows that the
  // passes over an empty project add no reports.
  mix->report("c");
  EXPECT_EQ(mix->diagnostics(), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(mix->isFinalised());
  EXPECT_NE(mix->laneIndex(), nullptr);
}

}  // namespace
}  // namespace tessaro::audio_engine::timeline::runtime
