// Clip construction: the records' beat grid, mix map and cues, repaired where they are incomplete
// and reported in the application's words.
#include "engine/timeline/clips/clip_timeline.h"

#include <gtest/gtest.h>

#include "engine/timeline/tests/timeline_test_support.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

// Returns a copy, so a test compares the whole map, entries and order alike, without holding on to
// the clip.
std::vector<MixMapEntry> mapOf(const ClipTimeline& clip) { return clip.mixMap; }

// Two tracks separate the two gaps: "m" lacks both beats and map, while "n" has beats and lacks
// only the map, so "n" gets one message where "m" gets two.
TEST(ClipTimeline, MissingGridAndMixMapAreReportedAndTheMapRebuilt) {
  ProjectRecords records;
  records.addAudio("a", {.beats = 0, .duration = 30});
  records.addMixTrack("m", "a", {.startCue = std::nullopt, .endCue = std::nullopt, .mixMap = false});
  records.addAudio("b", {.bpm = 120, .beats = 4});
  records.addMixTrack("n", "b", {.mixMap = false});
  const auto mix = passed(records, 0);
  // The whole list is compared, so the order of the messages counts as well as their text. The
  // transition message names only "m", the track with another one after it.
  EXPECT_EQ(mix->diagnostics(), (std::vector<std::string>{
                                    "mixData/m has no beat grid; the app would analyse the audio for one",
                                    "mixData/m has no mix map; rebuilt from its beat grid (cues are not re-timed)",
                                    "mixData/n has no mix map; rebuilt from its beat grid (cues are not re-timed)",
                                    "m has no saved transition: the app would place one from the user's transition "
                                    "settings (and snap anchors); the port leaves it without one",
                                }));
  // With no beats to build from, the map is a single entry of no length at the audio's 30 seconds,
  // with -1 where a beat index would stand.
  EXPECT_EQ(mapOf(clipOf(*mix, "m")), (std::vector<MixMapEntry>{{30, 0, -1}}));
  EXPECT_TRUE(clipOf(*mix, "m").beats.empty());
  // Four beats and the appended end beat: four entries between them, then the end entry.
  EXPECT_EQ(mapOf(clipOf(*mix, "n")),
            (std::vector<MixMapEntry>{{0, 0.5, 0}, {0.5, 0.5, 1}, {1, 0.5, 2}, {1.5, 0.5, 3}, {2, 0, 4}}));
  // The end beat is part of the clip's own beat list: four beats 0.5 s apart stop at 1.5, and the
  // fifth element closes the last one at 2.0.
  const std::vector<Beat>& beats = clipOf(*mix, "n").beats;
  ASSERT_EQ(beats.size(), 5u);
  EXPECT_EQ(beats[4].number, 4);
  EXPECT_EQ(beats[4].time, 2.0);
  EXPECT_EQ(beats[4].kind, Beat::endBeatKind);
}

TEST(ClipTimeline, EndEntryAndLongBeatsOfTheMixMap) {
  ProjectRecords records;
  // The beat times lie 0.5 s apart although the bpm is 100 (0.6 s a beat), so the expected
  // durations show which of the two a repair used.
  records.addAudio("a", {.bpm = 100, .beatTimes = {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5}, .duration = 4});
  json& track = records.addMixTrack("m", "a");
  track["mixMap"].back()["duration"] = 0;
  track["mixMap"][3]["duration"] = 12;
  // This entry points at index 8, one past the eight given beats, where no following beat exists
  // to measure a duration against.
  track["mixMap"].push_back({{"time", 3.5}, {"duration", 12}, {"trackBeatIx", 8}});
  records.addAudio("b", {.beats = 8});
  records.addMixTrack("n", "b");
  const auto mix = passed(records, 0);
  const std::vector<MixMapEntry>& m = clipOf(*mix, "m").mixMap;
  ASSERT_EQ(m.size(), 10u);  // eight entries, the added one and the end entry
  // The 12 seconds are cut to the gap between beat 3 at 1.5 and beat 4 at 2.0.
  EXPECT_EQ(m[3].duration, 0.5);
  // A duration of 0 is left as it is, even in an entry that is no longer the last.
  EXPECT_EQ(m[7].duration, 0.0);
  EXPECT_EQ(m[8].duration, 0.6);  // on the end beat: 60 / the audio's bpm
  // The end entry lies at the audio's duration of 4, not at 3.5 + 0.6 = 4.1, and shares beat index
  // 8 with the entry before it.
  EXPECT_EQ(m[9], (MixMapEntry{4, 0, 8}));
  // A last entry of duration 0 gets no second end entry.
  const std::vector<MixMapEntry>& n = clipOf(*mix, "n").mixMap;
  ASSERT_EQ(n.size(), 9u);
  EXPECT_EQ(n.back(), (MixMapEntry{4, 0, 8}));
}

// A track without cues takes them from a grid range of its audio if that range is acceptable, and
// otherwise gets beats 0 and 36. The two whole-grid cases differ only in duration, so the limit
// lies between 150 and 200 seconds. In the last case 100 is refused because the last beat is 99,
// even though an end beat follows it.
TEST(ClipTimeline, DefaultCuesOfMixTracks) {
  struct Case {
    const char* name;
    const char* source;
    double duration;
    std::int32_t start;
    std::int32_t end;
    double cue0;
    double cue1;
  };
  // 100 beats at 120 bpm: 50 seconds unless the audio says otherwise; the last beat is 99.
  const Case cases[] = {
      {"a source starting with manual takes no grid range", "manualEdit", -1, 4, 40, 0, 36},
      {"an acceptable range sets both cues", "", -1, 4, 40, 4, 40},
      {"the whole grid of a long audio is refused", "", 200, 0, 99, 0, 36},
      {"the whole grid of a shorter audio is taken", "", 150, 0, 99, 0, 99},
      {"a range past the last beat is refused", "", -1, 4, 100, 0, 36},
  };
  for (const Case& c : cases) {
    ProjectRecords records;
    json& audio = records.addAudio("a", {.beats = 100, .duration = c.duration});
    audio["beatGrids"] = json::array({{{"beatDataSource", "grid"}, {"startAnchorIx", c.start}, {"endAnchorIx", c.end}}});
    // Both cues are left out, since cues present in the record would leave nothing to default.
    json& track = records.addMixTrack("m", "a", {.startCue = std::nullopt, .endCue = std::nullopt});
    track["beatDataSource"] = c.source;
    const auto mix = passed(records, 0);
    const ClipTimeline& clip = clipOf(*mix, "m");
    // An assertion that stops the test, because the next lines index both cues.
    ASSERT_EQ(clip.cues.size(), 2u) << c.name;
    EXPECT_EQ(clip.cues[0].beat, c.cue0) << c.name;
    EXPECT_EQ(clip.cues[1].beat, c.cue1) << c.name;
  }
}

// Each track carries one defect against the same 100-beat audio. The reference to a new record is
// used up before the next track is added, so nothing here relies on it staying valid while the
// records grow.
TEST(ClipTimeline, CueRepairsOfMixTracks) {
  ProjectRecords records;
  records.addAudio("a", {.beats = 100});
  json& named = records.addMixTrack("named", "a", {.startCue = std::nullopt, .endCue = std::nullopt});
  named["beatDataSource"] = "other";
  records.record(model::Table::audio, "a")["beatGrids"] = json::array(
      {{{"beatDataSource", "other"}, {"startAnchorIx", 50}, {"endAnchorIx", 20}},
       {{"beatDataSource", "grid"}, {"startAnchorIx", 2}, {"endAnchorIx", 30}}});
  json& unset = records.addMixTrack("unset", "a", {.startCue = 8.0, .endCue = -1.0});
  unset["cueData"]["systemCuePoints"][1]["beat"] = -1;
  records.addMixTrack("late", "a", {.startCue = 8.0, .endCue = 120.0});
  json& extra = records.addMixTrack("extra", "a");
  extra["cueData"]["systemCuePoints"].push_back({{"beat", 50}, {"type", 0}});
  extra["cueData"]["systemCuePoints"].push_back({{"beat", 60}, {"type", 4}});
  const auto mix = passed(records, 0);
  // The named grid entry is the only candidate, and it is not acceptable.
  EXPECT_EQ(clipOf(*mix, "named").cues[0].beat, 0.0);
  // The range 50 to 20 runs backwards and is refused, and the usable 2 to 30 of the "grid" entry
  // is not tried instead, which would have given 30 here.
  EXPECT_EQ(clipOf(*mix, "named").cues[1].beat, 36.0);
  // The fallback is beat 36 itself, not 36 beats after the start cue at 8, which would be 44.
  EXPECT_EQ(clipOf(*mix, "unset").cues[1].beat, 36.0);
  // A cue past the end is pulled back to the last beat, 120 to 99, rather than replaced by the
  // default 36.
  EXPECT_EQ(clipOf(*mix, "late").cues[1].beat, 99.0);
  const std::vector<Cue>& cues = clipOf(*mix, "extra").cues;
  ASSERT_EQ(cues.size(), 4u);
  // Beyond the first two cues, type 0 is changed to 999, while type 4 on the next cue is kept.
  EXPECT_EQ(cues[2].type, 999);
  EXPECT_EQ(cues[3].type, 4);
}

TEST(ClipTimeline, SampleClipsTakeAudioCuesRepeatsAndUnquantizedTimes) {
  ProjectRecords records;
  json& audio = records.addAudio("a", {.beats = 20, .duration = 10});
  audio["cueData"] = {{"systemCuePoints", json::array({{{"beat", 2}, {"type", 3}}, {{"beat", 12}, {"type", 1}}})}};
  json& one = records.addJingle("one", "oneMix", "a", {.startCue = std::nullopt, .endCue = std::nullopt});
  one["type"] = 11;
  records.record(model::Table::mixData, "oneMix")["unquantizedEndTime"] = 2.0;
  json& repeated = records.addJingle("repeated", "repeatedMix", "a");
  repeated["repeatCount"] = 2.5;
  json& repeatedMap = records.record(model::Table::mixData, "repeatedMix")["mixMap"];
  while (repeatedMap.size() > 16) repeatedMap.erase(repeatedMap.size() - 1);
  // The zero duration turns the sixteenth entry into the end entry, which leaves 15 beats to
  // repeat.
  repeatedMap[15]["duration"] = 0;
  records.addJingle("loose", "looseMix", "a");
  records.record(model::Table::mixData, "looseMix")["beatQuantize"] = 0;
  const auto mix = passed(records, 0);

  const ClipTimeline& first = clipOf(*mix, "one");
  ASSERT_EQ(first.cues.size(), 2u);
  EXPECT_EQ(first.cues[0].beat, 2.0);
  EXPECT_EQ(first.cues[0].type, 3);
  EXPECT_EQ(first.cues[1].beat, 12.0);
  // Cues taken from the audio get keys built from the mix record's key and their position.
  EXPECT_EQ(first.cues[0].cueKey, "oneMix/cue/0");
  // The 2.0 stored in the record does not show up on this clip, whose beatQuantize was not
  // switched off.
  EXPECT_EQ(first.unquantizedEndTime, 0.0);

  const ClipTimeline& second = clipOf(*mix, "repeated");
  EXPECT_EQ(second.mixMapBeats(), 15);
  // 15 beats repeated 2.5 times are 37.5, which goes up to 38; the count is one more for the end,
  // hence 39.
  EXPECT_EQ(second.beatCount(), 39);

  // Not quantized, no unquantized times: they come from the mix map's first and last times.
  const ClipTimeline& third = clipOf(*mix, "loose");
  EXPECT_EQ(third.unquantizedStartTime, 0.0);
  // Twenty beats of 0.5 s end at 10 seconds.
  EXPECT_EQ(third.unquantizedEndTime, 10.0);
}

TEST(ClipTimeline, TempoGridAndQuantizeAccessors) {
  struct Case {
    double bpm;
    std::vector<model::BpmPoint> line;
    double expectedBpm;
    double expectedAudioBpm;
  };
  // Tempos of 501 and 19 are both replaced by 120. A tempo line never changes bpm(), but
  // audioBpm() follows it when all its points agree: 90 and 90 give 90, while 90 and 95 fall back
  // to 100.
  const Case cases[] = {
      {128, {}, 128, 128},
      {501, {}, 120, 120},
      {19, {{0, 0, 90}}, 120, 90},
      {100, {{0, 0, 90}, {10, 20, 90}}, 100, 90},
      {100, {{0, 0, 90}, {10, 20, 95}}, 100, 100},
  };
  for (const Case& c : cases) {
    ProjectRecords records;
    records.addAudio("a", {.bpm = c.bpm, .beats = 8, .bpmLine = c.line});
    records.addMixTrack("m", "a");
    const auto mix = passed(records, 0);
    EXPECT_EQ(clipOf(*mix, "m").bpm(), c.expectedBpm) << c.bpm;
    EXPECT_EQ(clipOf(*mix, "m").audioBpm(), c.expectedAudioBpm) << c.bpm;
  }

  ProjectRecords records;
  json& audio = records.addAudio("a", {.beats = 8, .duration = 0});
  audio["beatData"][0]["nr"] = 5;
  // Number 0 moves from the first beat to the third, so zeroBeatIndex() has to search by number
  // and cannot assume the first position.
  audio["beatData"][2]["nr"] = 0;
  records.addMixTrack("m", "a");
  records.addJingle("local", "localMix", "a")["isLocal"] = true;
  records.addJingle("plain", "plainMix", "a");
  records.addJingle("off", "offMix", "a");
  records.record(model::Table::mixData, "offMix")["beatQuantize"] = 0;
  records.record(model::Table::mixData, "offMix")["offBeatOffset"] = 0.25;
  const auto mix = passed(records, 0);
  const ClipTimeline& track = clipOf(*mix, "m");
  EXPECT_EQ(track.zeroBeatIndex(), 2);
  // A duration of 0 is passed on as it is and not worked out from the eight beats.
  EXPECT_EQ(track.audioDuration(), 0.0);
  EXPECT_EQ(clipOf(*mix, "off").offBeatOffset(), 0.25);
  EXPECT_TRUE(track.isQuantized());
  EXPECT_FALSE(clipOf(*mix, "off").isQuantized());
  // On the top lane only a local sample clip can follow the grid.
  ClipTimeline& plain = *mix->clipsByKey().at("plain");
  ClipTimeline& local = *mix->clipsByKey().at("local");
  // The lane is changed after the clips are built, so isQuantized() must read it at the time of
  // the call; a value stored during construction would miss this.
  plain.lane = local.lane = mix->laneCount();
  EXPECT_FALSE(plain.isQuantized());
  EXPECT_TRUE(local.isQuantized());
}

}  // namespace
}  // namespace tessaro::audio_engine::timeline::runtime
