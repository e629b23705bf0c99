// The update passes: transitions and track effects made once, with the application's deletions as
// diagnostics; main clip layout, mix length and the effect index of every pass.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/timeline/tests/timeline_test_support.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

// The rest of a message whose first word is the key of the clip before the gap.
const std::string noTransition =
    " has no saved transition: the app would place one from the user's transition settings (and snap anchors); "
    "the port leaves it without one";

// Tracks m1, m2 and so on, with audio am1, am2 and so on. Their cues lie inside the clip, at 8 and
// 48, so that a wrong use of a cue moves a clip visibly.
ProjectRecords tracks(int count, int beats = 64) {
  ProjectRecords records;
  for (int i = 0; i < count; ++i) {
    const std::string key = "m" + std::to_string(i + 1);
    records.addAudio("a" + key, {.beats = beats});
    records.addMixTrack(key, "a" + key, {.startCue = 8.0, .endCue = 48.0});
  }
  return records;
}

TEST(UpdatePasses, TransitionFixUps) {
  ProjectRecords records = tracks(3);
  // Added before t0 to show that the order of adding does not count. Its message calls it the
  // second transition, although it was added first.
  records.addTransition("t1", "m1", 7.5);
  records.addTransition("t0", "m1", 8);
  // m3 is the last of three tracks, so a transition on it leads nowhere and is handled like the
  // one on a missing track.
  records.addTransition("t3", "m3", 8);
  records.addTransition("t4", "gone", 8);
  const auto mix = passed(records);
  EXPECT_EQ(mix->diagnostics(), (std::vector<std::string>{
                                    "m2" + noTransition,
                                    "autoEffects/t1 is a second transition of m1; the app deletes it",
                                    "autoEffects/t3 belongs to no track with a successor; the app deletes it",
                                    "autoEffects/t4 belongs to no track with a successor; the app deletes it",
                                }));
  // Records come in key order: t0 makes the transition.
  EXPECT_EQ(clipOf(*mix, "m1").endTransition->record->key, "t0");
  EXPECT_EQ(clipOf(*mix, "m3").startTransition, nullptr);
  // Just t0 is left, yet there are two entries: one for the end of m1 and one for the start of m2.
  EXPECT_EQ(mix->effectStore().size(), 2u);
}

TEST(UpdatePasses, TransitionDurationsRoundAsJavaScriptDoes) {
  struct Case {
    double duration;
    double rounded;
  };
  // Halves go up, towards positive infinity: -2.5 becomes -2, where std::round would give -3. The
  // result of -0.4 keeps its sign as -0.0.
  for (const Case& c : {Case{7.5, 8}, Case{-0.4, -0.0}, Case{7, 7}, Case{-2.5, -2}}) {
    ProjectRecords records = tracks(2);
    records.addTransition("t", "m1", c.duration);
    // No update pass follows, so the rounding has to happen in the first pass.
    const auto mix = passed(records, 0);
    const double duration = clipOf(*mix, "m1").endTransition->duration;
    EXPECT_EQ(duration, c.rounded) << c.duration;
    // -0.0 and 0.0 compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(duration), std::signbit(c.rounded)) << c.duration;
    EXPECT_EQ(clipOf(*mix, "m2").startTransition->duration, duration);
  }
}

TEST(UpdatePasses, MainClipLayout) {
  ProjectRecords records = tracks(2);
  records.project()["trackOffset"] = 32;
  const auto mix = passed(records);
  // Without a start transition the second clip's cue 0 counts as 0: it starts at the first's cue 1.
  EXPECT_EQ(clipOf(*mix, "m1").startBeat, 32.0);
  // m1 starts at 32 and its end cue is at 48, so m2 starts at 80 and the mix ends at 80 + 64 =
  // 144.
  EXPECT_EQ(clipOf(*mix, "m2").startBeat, 32.0 + 48);
  EXPECT_EQ(clipOf(*mix, "m1").lane, 0);
  EXPECT_EQ(clipOf(*mix, "m2").lane, 1);
  EXPECT_EQ(mix->mixLength(), 32.0 + 48 + 64);
  // m2 is the last track and needs no transition, so it gets no message.
  EXPECT_EQ(mix->diagnostics(), (std::vector<std::string>{"m1" + noTransition}));
}

TEST(UpdatePasses, CanvasModeMakesNoTransitions) {
  ProjectRecords records = tracks(3);
  records.project()["isCanvasMode"] = true;
  records.addTransition("t", "m1", 8);
  const auto mix = passed(records);
  // The saved transition is ignored without a word: it is neither made nor reported as deleted,
  // and the gaps between tracks are not reported either.
  EXPECT_TRUE(mix->effectStore().empty());
  EXPECT_TRUE(mix->diagnostics().empty());
}

TEST(UpdatePasses, TrackEffectFixUps) {
  ProjectRecords records = tracks(1);
  records.addJingle("j1", "jm1", "am1");
  records.addJingle("j2", "jm2", "am1");
  // This switch alone separates the two jingles: e3 may be the effect block of j2, while e2 is
  // refused for j1.
  records.record(model::Table::jingles, "j2")["linkedEffectBlock"] = true;
  records.addTrackEffect("e1", "nowhere", 0, 4);
  records.addTrackEffect("e2", "m1", 0, 4)["linkedMixTrackKey"] = "jm1";
  records.addTrackEffect("e3", "m1", 0, 4)["linkedMixTrackKey"] = "jm2";
  // Same jingle as e3. The first one in key order stays, and this one is the duplicate.
  records.addTrackEffect("e4", "m1", 0, 4)["linkedMixTrackKey"] = "jm2";
  records.addTrackEffect("e5", "j1", 2, 4);
  const auto mix = passed(records);
  EXPECT_EQ(mix->diagnostics(),
            (std::vector<std::string>{
                "trackEffects/e1 is on no loaded clip; the app deletes it",
                "trackEffects/e2 is the effect block of a jingle that has none (linkedEffectBlock off); the app deletes it",
                "trackEffects/e4 duplicates a jingle's effect block; the app deletes it",
            }));
  ASSERT_EQ(mix->trackEffectEntries().size(), 2u);
  EXPECT_EQ(mix->trackEffectEntries()[0]->record->key, "e3");
  // e5 names the jingle as its clip directly and has no link, so the switch that removed e2 does
  // not concern it.
  EXPECT_EQ(mix->trackEffectEntries()[1]->clip, &clipOf(*mix, "j1"));
  EXPECT_TRUE(mix->trackEffectEntries()[1]->ownSide);
  EXPECT_TRUE(mix->trackEffectEntries()[1]->trackEffect);
}

TEST(UpdatePasses, TrackEffectsExtendTheMixToAWholeBeat) {
  ProjectRecords records = tracks(1, 390);
  // Replaces the helper's cues of 8 and 48.
  records.record(model::Table::mixData, "m1")["cueData"]["systemCuePoints"] =
      json::array({{{"beat", 0}, {"type", 0}}, {{"beat", 300}, {"type", 0}}});
  records.addTrackEffect("e", "m1", 390, 10.2);
  const auto mix = passed(records);
  // The effect ends at 390 + 10.2 = 400.2, past the clip's 390 beats. The mix rounds up to 401,
  // and the beat map has an entry for the started beat too.
  EXPECT_EQ(mix->mixLength(), 401.0);
  EXPECT_EQ(mix->beatMap().entries.size(), 401u);
}

TEST(UpdatePasses, EffectsOfClipAtOverlapTheBeat) {
  ProjectRecords records = tracks(1);
  // Beat 10 covers 10 up to but not including 11. a (10.5 to 12) and b (9 to 10.5) overlap it; c
  // begins just as it ends, and d ends just as it begins.
  records.addTrackEffect("a", "m1", 10.5, 1.5);
  records.addTrackEffect("b", "m1", 9, 1.5);
  records.addTrackEffect("c", "m1", 11, 1);
  records.addTrackEffect("d", "m1", 8, 2);
  const auto mix = passed(records);
  std::vector<std::string> keys;
  for (const EffectEntry* entry : mix->effectsOfClipAt(10, clipOf(*mix, "m1"))) keys.push_back(entry->record->key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(mix->effectsOfClipAt(30, clipOf(*mix, "m1")).empty());
}

TEST(UpdatePasses, FilledTrackEffectsCoverTheirClip) {
  ProjectRecords records = tracks(2);
  records.addTransition("t", "m1", 8);
  // The saved offset 3 and duration 4 must give way to the clip's own range.
  records.addTrackEffect("e", "m2", 3, 4)["filled"] = true;
  const auto mix = passed(records);
  const EffectEntry& entry = *mix->trackEffectEntries().at(0);
  const ClipTimeline& clip = clipOf(*mix, "m2");
  EXPECT_EQ(entry.duration, clip.lengthInBeats());
  EXPECT_EQ(entry.offset, 8.0);  // the clip's start cue
  // Offset 8 is the clip's first played beat, so the effect starts exactly with the clip.
  EXPECT_EQ(entry.startMixBeat(), clip.startBeat);
}

}  // namespace
}  // namespace tessaro::audio_engine::timeline::runtime
