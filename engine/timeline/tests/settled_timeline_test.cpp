// Settling: passes until placement and beat map stop changing, the summaries, the scope's beat map,
// the caps on records that would make the mix endless, and readers on the pool.
#include "engine/timeline/mix/settled_timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>

#include "engine/core/threads/thread_pool.h"
#include "engine/timeline/mix/mix_limits.h"
#include "engine/timeline/tests/generated_mix.h"
#include "engine/timeline/tests/timeline_test_support.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

// The diagnostics are compared as whole strings, so these constants must repeat the engine's
// wording exactly, down to the blanks where two literals join.
const std::string singlePass =
    "placement depends on the previous beat map: a single update pass (a fresh load) gives another timeline than "
    "the settled app";
const std::string unsettled = "placement and beat map still change after 8 update passes";
// Shared by two tests: the feedback case that lengthens its beats pass by pass, and the cap case
// whose saved tempo is almost 0. At 4 bpm a beat lasts 60 / 4 = 15 seconds.
const std::string tooSlow = "mixData/m plays at a tempo below 4 bpm; the engine plays those beats at 4 bpm";

// An unquantized 10-second clip under a fixed 60 bpm line: its length in beats depends on the beat
// map of the pass before, which depends on its length.
ProjectRecords unquantizedUnderFixedTempo(int grooveSetting) {
  ProjectRecords records;
  records.project()["mixBpmFixedMode"] = true;
  records.project()["mixBpmStart"] = 60;
  records.project()["mixBpmEnd"] = 60;
  records.addAudio("a", {.beats = 64})["beatQuantize"] = false;
  json& track = records.addMixTrack("m", "a");
  // The clip ends by time, not at a beat. Ten seconds are 20 beats at 0.5 s but 10 beats at 1 s,
  // so a change of the beat map changes the clip's length.
  track["unquantizedEndTime"] = 10;
  track["BPMFollowsGroove"] = grooveSetting;
  return records;
}

TEST(SettleMixTimeline, PassesUntilPlacementAndBeatMapRepeat) {
  struct Case {
    const char* name;
    ProjectRecords records;
    std::int32_t passes;
    bool settled;
    std::vector<std::string> diagnostics;
  };
  // Diagnostics are compared as a list, so their order counts too: in the last case the tempo
  // message comes before the one about not settling.
  const Case cases[] = {
      {"a quantized mix settles in the second pass", fixtures::generateMix({.tracks = 6, .minutes = 20, .jingles = 2}),
       2, true, {}},
      // Pass 1 counts 20 beats of 0.5 s (no beat map yet), pass 2 ten beats of 1 s, pass 3 repeats.
      {"an unquantized clip not following the groove settles in the third", unquantizedUnderFixedTempo(1), 3, true,
       {singlePass}},
      // Following the groove, its own beats feed back into the beat map, longer in every pass until
      // they reach the longest beat a mix plays.
      {"an unquantized clip following the groove never settles", unquantizedUnderFixedTempo(0), 8, false,
       {tooSlow, unsettled}},
  };
  for (const Case& c : cases) {
    const SettledTimeline timeline = settled(c.records);
    EXPECT_EQ(timeline.passes, c.passes) << c.name;
    EXPECT_EQ(timeline.settled, c.settled) << c.name;
    EXPECT_EQ(timeline.diagnostics, c.diagnostics) << c.name;
  }
  // Settled, the clip must agree with the fixed line: 10 seconds at 60 bpm are 10 beats, not the
  // 20 counted in the first pass.
  const SettledTimeline threePasses = settled(unquantizedUnderFixedTempo(1));
  EXPECT_EQ(threePasses.mixLength, 10.0);
  EXPECT_EQ(threePasses.clips.at(0).length, 10.0);
}

TEST(SettleMixTimeline, SummariesOfClipsTransitionsAndTrackEffects) {
  ProjectRecords records;
  records.addAudio("a", {.bpm = 125, .beats = 64});
  records.addAudio("b", {.beats = 64});
  // The clip plays from its cue at beat 0 to its end cue at 40 and on through the 16 beats of the
  // transition, which gives the length of 56 expected below, short of the audio's 64 beats.
  records.addMixTrack("A", "a", {.startCue = 0.0, .endCue = 40.0});
  records.addMixTrack("B", "b", {.startCue = 8.0, .endCue = 56.0});
  records.addTransition("AB", "A", 16)["isDisabled"] = false;
  // The negative duration is deliberate input: the summary must show a duration of 0, with the
  // effect's start and end on the same mix beat.
  records.addTrackEffect("fx", "B", 30, -3);
  records.addJingle("j", "jm", "b", {.channel = 4});
  const SettledTimeline timeline = settled(records);
  ASSERT_EQ(timeline.clips.size(), 2u);
  const ClipSummary& a = timeline.clips[0];
  EXPECT_EQ(a.mixDataKey, "A");
  EXPECT_EQ(a.lane, 0);
  EXPECT_EQ(a.length, 56.0);
  EXPECT_EQ(a.endCue, 40.0);
  EXPECT_EQ(a.bpm, 125.0);
  EXPECT_EQ(a.playStart, 0.0);
  EXPECT_EQ(a.playEnd, 56.0);
  // At 125 bpm a beat lasts 60 / 125 = 0.48 s, so the 64 beats last 30.72 s. This is the whole
  // audio, not the 56 beats that play.
  EXPECT_EQ(a.audioDuration, 64 * 0.48);
  EXPECT_FALSE(a.startTransition);
  ASSERT_TRUE(a.endTransition);
  EXPECT_EQ(a.endTransition->effectKey, "AB");
  // One transition shows up in two summaries. It is on its own side at the end of A, the track its
  // record names, and not at the start of B.
  EXPECT_TRUE(a.endTransition->ownSide);
  EXPECT_EQ(a.endTransition->clipStart, 40.0);
  EXPECT_EQ(a.endTransition->mixStart, 40.0);
  EXPECT_EQ(a.endTransition->duration, 16.0);
  EXPECT_EQ(a.endTransition->bpmLineNoSyncSplit, 2);
  // The summary points at the timeline's own clip and holds no copy of it.
  EXPECT_EQ(a.clip, &clipOf(timeline.mixTimeline(), "A"));
  const ClipSummary& b = timeline.clips[1];
  // B enters at its start cue: its own beat 8 falls on mix beat 40, where the transition begins.
  EXPECT_EQ(b.startOffset, 8.0);
  EXPECT_EQ(b.startBeat, 40.0);
  ASSERT_TRUE(b.startTransition);
  EXPECT_FALSE(b.startTransition->ownSide);
  ASSERT_EQ(timeline.sampleClips.size(), 1u);
  EXPECT_TRUE(timeline.sampleClips[0].isSample);
  // The lane of a jingle clip is its channel, here 4.
  EXPECT_EQ(timeline.sampleClips[0].lane, 4);
  EXPECT_EQ(timeline.sampleClips[0].playStart, timeline.sampleClips[0].startBeat);
  ASSERT_EQ(timeline.trackEffects.size(), 1u);
  const TrackEffectSummary& fx = timeline.trackEffects[0];
  EXPECT_EQ(fx.clipKey, "B");
  EXPECT_EQ(fx.lane, 1);
  EXPECT_EQ(fx.offset, 30.0);
  EXPECT_EQ(fx.duration, 0.0);
  // The offset counts in the clip's own beats, of which the first 8 are skipped: 40 + 30 - 8 = 62.
  EXPECT_EQ(fx.mixStart, 62.0);
  EXPECT_EQ(fx.mixEnd, 62.0);
  EXPECT_EQ(timeline.beatOfClip(b, 4), clipOf(timeline.mixTimeline(), "B").getBeat(4, false, ScratchAudio::clip));
  // The copy keeps its clip pointer and changes just the key. Getting no beat for it shows that
  // the lookup depends on the key.
  ClipSummary unknown = b;
  unknown.key = "nosuch";
  EXPECT_FALSE(timeline.beatOfClip(unknown, 4));
}

TEST(SettleMixTimeline, ScopeBeatMap) {
  ProjectRecords records;
  records.addAudio("a", {.beats = 32});
  records.addMixTrack("m", "a");
  EXPECT_EQ(settled(records).scopeBeatMap.override, nullptr);
  host::RenderScope scope;
  EXPECT_EQ(settled(records, scope).scopeBeatMap.override, nullptr);
  // A timing without entries must count like no timing at all, so that an empty one does not
  // replace the mix's own beat map.
  scope.beatTiming = std::make_shared<ScopeBeatTiming>();
  EXPECT_EQ(settled(records, scope).scopeBeatMap.override, nullptr);
  auto timing = std::make_shared<ScopeBeatTiming>();
  // The entries start at beat 4: beat 4 begins at 2.0 s and beat 5 at 2.25 s, each lasting 0.25 s,
  // half as long as the mix's own beats.
  timing->mapStartBeat = 4;
  timing->entries = {{2.0, 0.25}, {2.25, 0.25}};
  scope.beatTiming = timing;
  const SettledTimeline scoped = settled(records, scope);
  EXPECT_EQ(scoped.scopeBeatMap.override, timing);
  // The override belongs to the scope's map alone. Placement and the rest of the mix keep the map
  // from the passes.
  EXPECT_EQ(scoped.beatMap.override, nullptr);
  EXPECT_EQ(scoped.scopeBeatMap.entries, scoped.beatMap.entries);
  // Beat 5.5 is half way through the second entry: 2.25 + 0.5 x 0.25 = 2.375. The mix's own map
  // gives 5.5 x 0.5 = 2.75.
  EXPECT_EQ(scoped.scopeBeatMap.secondsAt(5.5), 2.375);
  EXPECT_EQ(scoped.beatMap.secondsAt(5.5), 2.75);
}

TEST(SettleMixTimeline, GeneratedMixBeatMapInvariants) {
  const SettledTimeline timeline = settled(fixtures::generateMix());
  EXPECT_TRUE(timeline.settled);
  // The message is evaluated when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(timeline.diagnostics.empty()) << timeline.diagnostics.front();
  const BeatMap& map = timeline.beatMap;
  // A last beat that is only partly used still has its entry, hence the rounding up.
  ASSERT_EQ(map.entries.size(), static_cast<std::size_t>(std::ceil(timeline.mixLength)));
  double sum = 0;
  for (const BeatEntry& entry : map.entries) {
    ASSERT_TRUE(entry.present);
    // Entries must join without gaps: each one starts where the durations before it end.
    EXPECT_NEAR(entry.seconds, sum, 1e-6);
    sum += entry.duration;
  }
  // Compared exactly, unlike the entries: adding the same durations in another order could round
  // to another value.
  EXPECT_EQ(map.endSeconds, sum);
  EXPECT_GT(map.endSeconds, 7000.0);
  std::mt19937 random(3);
  // The upper bound leaves out half an average beat at the end. With 4 beats of 0.5 s the points
  // would stay below 2 x (1 - 0.5 / 4) = 1.75 s.
  std::uniform_real_distribution<double> seconds(0, map.endSeconds * (1 - 0.5 / map.entries.size()));
  for (int i = 0; i < 2000; ++i) {
    const double t = seconds(random);
    EXPECT_NEAR(map.secondsAt(map.beatAt(t)), t, 1e-9) << t;
  }
}

// Each case breaks one record with an extreme value and names the messages it must cause. The
// checks after the cases hold for all of them, whatever the record.
TEST(SettleMixTimeline, RecordsThatWouldMakeTheMixEndlessAreCapped) {
  struct Case {
    const char* name;
    ProjectRecords records;
    std::vector<std::string> expected;
    // How long the mix may be: records bounded by what their clip plays keep it near the clips.
    double longest = maxMixBeats;
  };
  const auto oneTrack = [] {
    ProjectRecords records;
    records.addAudio("a", {.beats = 64});
    records.addMixTrack("m", "a");
    return records;
  };
  std::vector<Case> cases;
  {
    ProjectRecords records = oneTrack();
    records.addAudio("s", {.beats = 16});
    // The track is 64 beats long, and the limit of 128 leaves room for one more such length, far
    // below what the repeats ask for.
    records.addJingle("j", "jm", "s")["repeatCount"] = 1e12;
    cases.push_back(
        {"repeats", records, {"jingles/j repeats for longer than the rest of the mix; the engine stops its repeats there"}, 128});
  }
  {
    ProjectRecords records = oneTrack();
    records.addAudio("b", {.beats = 64});
    records.addMixTrack("n", "b");
    // The transition makes the start cue count. Without one, the second clip's start cue is taken
    // as 0 and the broken value would have no effect.
    records.addTransition("t", "m", 8);
    records.record(model::Table::mixData, "n")["cueData"]["systemCuePoints"][0]["beat"] = -1e12;
    cases.push_back({"start cue", records,
                     {"mixData/n has a start cue more than its own length before its first beat; the engine starts it there"},
                     256});
  }
  {
    ProjectRecords records = oneTrack();
    records.addTrackEffect("e", "m", 1e12, 4);
    cases.push_back({"track effect far after its clip", records,
                     {"trackEffects/e reaches past its clip by more than the clip's own length; the mix does not follow it there"},
                     128});
  }
  {
    ProjectRecords records = oneTrack();
    records.record(model::Table::audio, "a")["bpmLine"] = json::parse(R"([{"time":0,"beatNr":0,"value":-120}])");
    cases.push_back({"negative tempo", records,
                     {"mixData/m plays at a tempo that is not a positive number; the engine plays those beats at 120 bpm"},
                     64});
  }
  {
    ProjectRecords records = oneTrack();
    // Still a positive number, so it takes the path for slow tempos and not the one that falls
    // back to 120 bpm.
    records.record(model::Table::mixData, "m")["mixBpm"] = 1e-300;
    cases.push_back({"tempo near 0", records, {tooSlow}, 64});
  }
  {
    ProjectRecords records = oneTrack();
    records.project()["trackOffset"] = 1e15;
    // The track starts past the bound and is left out: nothing plays, so the mix is empty.
    cases.push_back({"offset", records,
                     {"the mix runs past beat 1048576; the engine ends it there",
                      "mixData/m starts past beat 1048576; the engine leaves it out"},
                     0});
  }
  {
    ProjectRecords records;
    records.addAudio("a", {.beats = 64});
    records.addJingle("near", "jn", "a");
    records.addJingle("far", "jf", "a")["repeatCount"] = 1e12;
    // This effect sits on the clip that is left out. If it still counted, its place near beat 1e9
    // would push the mix past the 72 beats allowed.
    records.addTrackEffect("e", "far", 0, 4);
    // Canvas mode places clips by absolute position. The near clip starts at 8 and plays 64 beats,
    // so the mix ends at 72.
    for (const auto& [key, position] : {std::pair{"jn", 8.0}, std::pair{"jf", 1e9}}) {
      records.record(model::Table::mixData, key)["linkMixRecordKey"] = "";
      records.record(model::Table::mixData, key)["absolutePosition"] = position;
    }
    records.project()["isCanvasMode"] = true;
    // The far clip is left out; the mix ends with the near one.
    cases.push_back({"canvas position", records,
                     {"the mix runs past beat 1048576; the engine ends it there",
                      "jingles/far starts past beat 1048576; the engine leaves it out"},
                     72});
  }
  {
    ProjectRecords records = oneTrack();
    records.addAudio("b", {.beats = 64});
    records.addMixTrack("n", "b");
    records.addTransition("t", "m", 1e12);
    cases.push_back({"transition", records,
                     {"autoEffects/t lasts more than 1048576 beats; the engine ends it there",
                      "mixData/m has more than 1048576 render beats; the engine renders its first 1048576"}});
  }
  {
    ProjectRecords records = oneTrack();
    // Two bounds apply in turn: the cut duration is still far longer than the clip, so the second
    // message is expected as well.
    records.addTrackEffect("e", "m", 0, 1e12);
    cases.push_back({"track effect", records,
                     {"trackEffects/e lasts more than 1048576 beats; the engine ends it there",
                      "trackEffects/e reaches past its clip by more than the clip's own length; the mix does not follow it there"},
                     128});
  }
  {
    ProjectRecords records = oneTrack();
    records.record(model::Table::audio, "a")["beatQuantize"] = false;
    records.record(model::Table::mixData, "m")["unquantizedEndTime"] = 1e12;
    cases.push_back(
        {"unquantized", records, {"mixData/m plays unquantized for more than 1048576 beats; the engine ends it there"}});
  }
  for (const Case& c : cases) {
    const SettledTimeline timeline = settled(c.records);
    // The texts must be among the diagnostics, but others may stand beside them, unlike in the
    // test of the passes.
    for (const std::string& text : c.expected) {
      EXPECT_NE(std::find(timeline.diagnostics.begin(), timeline.diagnostics.end(), text), timeline.diagnostics.end())
          << c.name << ": " << text;
    }
    EXPECT_LE(timeline.mixLength, c.longest) << c.name;
    EXPECT_LE(timeline.beatMap.entries.size(), static_cast<std::size_t>(maxMixBeats)) << c.name;
    for (const BeatEntry& entry : timeline.beatMap.entries) {
      // Written as a positive condition so that a NaN duration fails too. A failure here ends the
      // whole test, so later cases do not run.
      ASSERT_TRUE(entry.duration > 0 && entry.duration <= maxBeatSeconds) << c.name << ": " << entry.duration;
    }
    for (const ClipSummary& clip : timeline.sampleClips) EXPECT_LE(clip.beatCount, maxMixBeats) << c.name;
    for (const auto* list : {&timeline.mixTimeline().mainClips(), &timeline.mixTimeline().sampleClips()}) {
      // Strictly below the bound: a clip that would start on it or after it must not stay in the
      // lists.
      for (const ClipTimeline* clip : *list) EXPECT_LT(clip->startBeat, maxMixBeats) << c.name << " " << clip->key();
    }
  }
}

TEST(SettleMixTimeline, PoolThreadsReadOneSettledTimelineAtOnce) {
  ProjectRecords records = fixtures::generateMix({.tracks = 12, .minutes = 30, .jingles = 4});
  // One track off the beat grid: its beat positions come from a cache of running sums.
  records.record(model::Table::audio, "audio4")["beatQuantize"] = false;
  const SettledTimeline timeline = settled(records);
  ASSERT_FALSE(timeline.clips.at(4).quantized);
  // The cast cuts off a fraction of a beat at the end, so every beat asked for starts inside the
  // mix.
  const auto beats = static_cast<std::int64_t>(timeline.mixLength);
  // Every answer a reader can ask for one beat, in one comparable record.
  struct Answer {
    std::vector<std::optional<BeatPlayData>> lanes;
    std::size_t effects = 0;
    double seconds = 0;
    double renderBeat = 0;
    std::size_t renderBeats = 0;
    bool operator==(const Answer&) const = default;
  };
  // Runs on several threads at once. It keeps its results in local variables and shares nothing
  // but the const timeline.
  const auto ask = [&](std::int64_t beat) {
    Answer answer;
    std::vector<LanePlay> lanes;
    timeline.playAllLanesAt(beat + 0.25, ScratchAudio::scratch, lanes);
    for (const LanePlay& lane : lanes) answer.lanes.push_back(lane.play);
    answer.effects = timeline.mixTimeline().laneIndex()->effectsAt(beat, nullptr).size();
    answer.seconds = timeline.scopeBeatMap.secondsAt(beat + 0.5);
    // The remainder takes another clip for each following beat, so threads working on neighbouring
    // beats read different clips, and all clips get their turn.
    const ClipSummary& clip = timeline.clips[static_cast<std::size_t>(beat) % timeline.clips.size()];
    answer.renderBeat = clip.clip->toRenderBeat(static_cast<double>(beat % 64));
    answer.renderBeats = clip.clip->renderBeats()->size() + (clip.clip->samplePlan() ? 1 : 0);
    answer.lanes.push_back(clip.clip->getBeat(static_cast<double>(beat % 64), false, ScratchAudio::clip));
    return answer;
  };
  // The pool reads first, so that a value left to a lazy cache would be written while others read it.
  std::vector<Answer> actual(static_cast<std::size_t>(beats));
  core::parallelFor(beats, 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t beat = begin; beat < end; ++beat) actual[static_cast<std::size_t>(beat)] = ask(beat);
  }, 8);
  std::vector<Answer> expected;
  // The same questions again on one thread give the values to compare with. A value that changed
  // between the two rounds shows up as a difference.
  for (std::int64_t beat = 0; beat < beats; ++beat) expected.push_back(ask(beat));
  EXPECT_TRUE(actual == expected);
  // Checked after all reads, so a reader that added a message to the mix timeline alone would show
  // here.
  EXPECT_EQ(timeline.diagnostics, timeline.mixTimeline().diagnostics());
}

}  // namespace
}  // namespace tessaro::audio_engine::timeline::runtime
