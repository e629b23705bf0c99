// Sample clip placement: lanes, starts from linked cues or own positions, timeline cues that tie
// sample clips to the main clip under them, the start order and the mix length.
#include <gtest/gtest.h>

#include "engine/timeline/tests/timeline_test_support.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

// The common starting point: main track "m" from beat 0 to 16 beats before the end of its grid (64
// beats give an end cue of 48), and a 16-beat audio "short" that no clip uses until a test adds a
// jingle on it.
ProjectRecords mainTrack(int beats = 64) {
  ProjectRecords records;
  records.addAudio("main", {.beats = beats});
  records.addMixTrack("m", "main", {.startCue = 0.0, .endCue = beats - 16.0});
  records.addAudio("short", {.beats = 16});
  return records;
}

// Clip keys in the order of sampleClips(), so that a failed comparison prints names and not
// pointers.
std::vector<std::string> order(const MixTimeline& mix) {
  std::vector<std::string> keys;
  for (const ClipTimeline* clip : mix.sampleClips()) keys.push_back(clip->key());
  return keys;
}

TEST(SampleClips, LanesFromChannels) {
  struct Case {
    bool canvas;
    int channel;
    int lane;
  };
  // In normal mode channels 14 and 0 both land in lane 2 while 5 keeps its number; in canvas mode
  // 11 comes down to 9 and -1 up to 0.
  for (const Case& c : {Case{false, 14, 2}, Case{false, 0, 2}, Case{false, 5, 5}, Case{true, 11, 9}, Case{true, 3, 3},
                        Case{true, -1, 0}}) {
    ProjectRecords records = mainTrack();
    records.project()["isCanvasMode"] = c.canvas;
    records.addJingle("j", "jm", "short", {.channel = c.channel});
    // The lane has to be right from the first pass and stay the same in later ones.
    for (int passes = 1; passes <= 3; ++passes) {
      EXPECT_EQ(clipOf(*passed(records, passes), "j").lane, c.lane) << c.canvas << " " << c.channel << " " << passes;
    }
  }
}

// The 32-beat sample clip is longer than the mix, whose main track ends at cue 16 - 16 = 0 on a
// 16-beat grid.
TEST(SampleClips, UnlinkedClipsEndAtTheMixAndAreTiedByTimelineCues) {
  ProjectRecords records = mainTrack(16);
  records.addAudio("long", {.beats = 32});
  records.addJingle("long", "longMix", "long");
  auto mix = passed(records, 1);
  const ClipTimeline& clip = clipOf(*mix, "long");
  // The first pass keeps its start (0) unless it would end after the mix.
  EXPECT_EQ(clip.startBeat, 16.0 - 32.0);
  const std::vector<Cue>& cues = clipOf(*mix, "m").cues;
  // The track's own start and end cues come first, so the added timeline cue is at index 2.
  ASSERT_EQ(cues.size(), 3u);
  EXPECT_EQ(cues[2].beat, -16.0);
  EXPECT_EQ(cues[2].type, Cue::timelineCue);
  EXPECT_EQ(cues[2].cueKey, "timeline/cue/1");
  EXPECT_EQ(mix->clipLinks().at(&clip), (ClipLink{"m", "timeline/cue/1"}));
  // From the second pass on the timeline cue places it, never before beat 0.
  mix = passed(records, 2);
  // Looked up again because clip and cues refer to the mix of the first pass, which has just been
  // replaced.
  EXPECT_EQ(clipOf(*mix, "long").startBeat, 0.0);
}

TEST(SampleClips, ClipsBeforeTheTrackOffsetTieToTheFirstMainClip) {
  ProjectRecords records = mainTrack();
  records.project()["trackOffset"] = 32;
  records.addJingle("j", "jm", "short");
  const auto mix = passed(records, 1);
  EXPECT_EQ(clipOf(*mix, "j").startBeat, 0.0);
  const Cue& cue = clipOf(*mix, "m").cues.back();
  // Cue beats count from the main clip: a sample clip at 0 lies 32 beats before a track moved on
  // by the offset of 32.
  EXPECT_EQ(cue.beat, -32.0);
  EXPECT_EQ(cue.type, Cue::timelineCue);
}

TEST(SampleClips, TimelineCuesAreNumberedAndNotShared) {
  // 128 beats leave room for three 16-beat clips in a row.
  ProjectRecords records = mainTrack(128);
  for (const char* key : {"j1", "j2", "j3"}) records.addJingle(key, std::string(key) + "Mix", "short");
  const auto mix = passed(records, 1);
  // Unlinked clips follow each other 16 beats apart, each tied by its own cue.
  EXPECT_EQ(clipOf(*mix, "j1").startBeat, 0.0);
  const std::vector<Cue>& cues = clipOf(*mix, "m").cues;
  // Start cue, end cue and one timeline cue for each of the three clips.
  ASSERT_EQ(cues.size(), 5u);
  EXPECT_EQ(cues[4].cueKey, "timeline/cue/3");
  EXPECT_EQ(mix->clipLinks().at(&clipOf(*mix, "j3")), (ClipLink{"m", "timeline/cue/3"}));
}

TEST(SampleClips, LinkedCuesPlaceClipsAndEqualStartsKeepTheirOrder) {
  ProjectRecords records = mainTrack(128);
  // Edits the cue list that addMixTrack wrote in mainTrack(); adding the track again would replace
  // it.
  json& cues = records.record(model::Table::mixData, "m")["cueData"]["systemCuePoints"];
  cues.push_back({{"beat", 40.4}, {"type", 4}, {"cueKey", "m/drop"}});
  cues.push_back({{"beat", 20}, {"type", 2}, {"cueKey", "m/loop"}});
  // "b" is added before "a" so that keeping the order of equal starts can be told apart from
  // sorting by key.
  for (const char* key : {"late", "b", "a", "loop"}) {
    records.addJingle(key, std::string(key) + "Mix", "short");
    json& mixData = records.record(model::Table::mixData, std::string(key) + "Mix");
    mixData["linkMixRecordKey"] = "m";
    mixData["linkMixRecordCueKey"] = std::string(key) == "loop" ? "m/loop" : "m/drop";
    mixData["linkMixRecordCue"] = -1;
  }
  // Clearing the cue key leaves "late" without a linked cue, so it does not join the clips at beat
  // 40.
  records.record(model::Table::mixData, "lateMix")["linkMixRecordCueKey"] = "";
  const auto mix = passed(records, 3);
  // The cue lies at 40.4, yet the clip starts on the whole beat.
  EXPECT_EQ(clipOf(*mix, "b").startBeat, 40.0);
  EXPECT_EQ(clipOf(*mix, "a").startBeat, 40.0);
  // A linked cue of another type places the clip after the previous one.
  EXPECT_GT(clipOf(*mix, "loop").startBeat, 40.0);
  EXPECT_EQ(order(*mix), (std::vector<std::string>{"late", "b", "a", "loop"}));
}

TEST(SampleClips, NormalModeKeepsOneCueOfASampleClipWithMore) {
  ProjectRecords records = mainTrack();
  records.addJingle("j", "jm", "short");
  // "jm" already has a start cue at 0 and an end cue at 1, the lower limit for a 16-beat grid, so
  // this is its third cue.
  records.record(model::Table::mixData, "jm")["cueData"]["systemCuePoints"].push_back({{"beat", 4}, {"type", 0}});
  const auto mix = passed(records, 1);
  EXPECT_EQ(clipOf(*mix, "j").cues.size(), 1u);
}

TEST(SampleClips, CanvasMixLength) {
  ProjectRecords empty;
  empty.project()["isCanvasMode"] = true;
  // A canvas project without clips still has a length, 300 beats.
  EXPECT_EQ(passed(empty)->mixLength(), 300.0);

  ProjectRecords records = mainTrack();
  records.project()["isCanvasMode"] = true;
  records.addJingle("j", "jm", "short", {.channel = 0});
  records.record(model::Table::mixData, "jm")["absolutePosition"] = 100;
  records.record(model::Table::mixData, "jm")["offBeatOffset"] = 0.5;
  const auto mix = passed(records);
  EXPECT_EQ(clipOf(*mix, "j").startBeat, 100.0);
  // Start, clip length and off-beat offset add up to 116.5; the offset counts here but does not
  // show in startBeat above.
  EXPECT_EQ(mix->mixLength(), 100 + 16 + 0.5);
  // Channel 0 puts "j" in the main lane, and the mix track "m" is not listed there.
  ASSERT_EQ(mix->mainLaneClips().size(), 1u);
  EXPECT_EQ(mix->mainLaneClips()[0]->key(), "j");
}

}  // namespace
}  // namespace tessaro::audio_engine::timeline::runtime
