// Effect entries and beat remaps: the remaps the first pass makes from transition and track effect
// items, entry timing, beat repeats, tempo factors and tempo remaps, and scratched beats.
#include "engine/timeline/effects/effect_entry.h"

#include <gtest/gtest.h>

#include "engine/timeline/tests/timeline_test_support.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

// Two 64-beat tracks: A (cues 0 and 40) hands over to B (cues 8 and 56) in a 16-beat transition.
ProjectRecords handover(double bpmA = 120, double bpmB = 120, const json& items = json::array()) {
  // Track A starts at clip beat 0, so its clip beats and mix beats are the same numbers. B's start
  // cue, clip beat 8, falls on mix beat 40, where the transition starts.
  ProjectRecords records;
  // Version 2 lets a tempoMultiplier of -1 pick a factor from the two tempos; under version 1 it
  // stays 1, as TempoFactors checks.
  records.project()["mixProjectVersion"] = 2;
  records.addAudio("audioA", {.bpm = bpmA, .beats = 64});
  records.addAudio("audioB", {.bpm = bpmB, .beats = 64});
  records.addMixTrack("A", "audioA", {.startCue = 0.0, .endCue = 40.0});
  records.addMixTrack("B", "audioB", {.startCue = 8.0, .endCue = 56.0});
  records.addTransition("AB", "A", 16, items);
  return records;
}

const EffectEntry& outgoing(const MixTimeline& mix) { return *clipOf(mix, "A").endTransition; }
const EffectEntry& incoming(const MixTimeline& mix) { return *clipOf(mix, "B").startTransition; }

// Six items give one outgoing and four incoming remaps, in item order. AE_VolumeFade gives none,
// so a remap's index is not its item's index.
TEST(BeatRemaps, TransitionItemsBecomeRemapsOnTheirSide) {
  const json items = json::array({
      effectItem("AE_CueStart"),
      effectItem("AE_BeatRepeatOut", {{"beats", 4}}),
      effectItem("AE_BeatRepeatIn", {{"beats", "4"}}),
      effectItem("AE_BabyScratch"),
      effectItem("AE_VolumeFade"),
      effectItem("AE_ScratchIn"),
  });
  const auto mix = passed(handover(120, 120, items), 0);
  const std::vector<BeatRemap>& out = outgoing(*mix).remaps;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (BeatRemap{BeatRemapKind::beatRepeatOut, "AE_BeatRepeatOut", 4, 0.5, std::nullopt}));

  const std::vector<BeatRemap>& in = incoming(*mix).remaps;
  ASSERT_EQ(in.size(), 4u);
  EXPECT_EQ(in[0], (BeatRemap{BeatRemapKind::cueStart, "AE_CueStart", 2, 0.5, std::nullopt}));
  // A "beats" parameter given as a text counts as missing.
  EXPECT_EQ(in[1], (BeatRemap{BeatRemapKind::beatRepeatIn, "AE_BeatRepeatIn", 6, 0.5, std::nullopt}));
  EXPECT_EQ(in[2], (BeatRemap{BeatRemapKind::none, "AE_BabyScratch", 2, 0.5, std::nullopt}));
  // ASSERT stops the test here because the scratch parameters are dereferenced below, and remaps
  // of other kinds hold none.
  ASSERT_EQ(in[3].kind, BeatRemapKind::scratch);
  EXPECT_EQ(in[3].beats, 2.0);
  EXPECT_EQ(in[3].effectCenter, 0.5);
  ScratchParams expected;
  expected.sampleStart = 0;
  expected.sampleLength = 2;
  expected.flipped = true;
  expected.pattern = "EADA.EACA";
  expected.scratchIn = 1;
  expected.seed = 50;
  EXPECT_EQ(*in[3].scratch, expected);
  EXPECT_EQ(mix->diagnostics(),
            (std::vector<std::string>{"transition effect AE_BabyScratch remaps beats; getBeat ignores it"}));
}

// Scratches in two transitions and a track effect share one run of seeds, 50, 51 and 52, with the
// transitions counted first.
TEST(BeatRemaps, ScratchParametersPatternsAndSeeds) {
  ProjectRecords records = handover(120, 120, json::array({effectItem("AE_ScratchSimple")}));
  records.addAudio("audioC", {.beats = 64});
  records.addMixTrack("C", "audioC", {.startCue = 8.0, .endCue = 56.0});
  records.addTransition("BC", "B", 16,
                        json::array({effectItem("AE_ScratchCustom", {{"customDNA", "DADA"}, {"easing", 2},
                                                                     {"flipped", true}, {"msPerUnit", "fast"}})}));
  records.addTrackEffect("te", "C", 4, 8,
                         json::array({effectItem("AE_ScratchCustom", {{"customDNA", ""}}),
                                      effectItem("AE_BeatRepeatOut"), effectItem("AE_CueStart")}));
  const auto mix = passed(records, 0);
  const ScratchParams& simple = *outgoing(*mix).remaps.at(0).scratch;
  EXPECT_EQ(simple.pattern, "EADA.EACA");
  EXPECT_EQ(simple.sampleLength, 4.0);
  EXPECT_FALSE(simple.flipped);
  EXPECT_EQ(outgoing(*mix).remaps[0].effectCenter, 0.0);
  EXPECT_EQ(simple.seed, 50);
  const ScratchParams& custom = *clipOf(*mix, "B").endTransition->remaps.at(0).scratch;
  EXPECT_EQ(custom.pattern, "DADA");
  EXPECT_EQ(custom.easing, 2.0);
  EXPECT_TRUE(custom.flipped);
  // The item gave a text here, so 33.66 is used instead, just as a "beats" text counts as missing.
  EXPECT_EQ(custom.msPerUnit, 33.66);
  EXPECT_EQ(custom.seed, 51);
  const std::vector<BeatRemap>& track = mix->trackEffectEntries().at(0)->remaps;
  // Three items leave two remaps: AE_CueStart leaves no entry on a track effect, while
  // AE_BeatRepeatOut keeps one of kind none.
  ASSERT_EQ(track.size(), 2u);
  EXPECT_EQ(track[0].scratch->pattern, "EAEA");
  EXPECT_EQ(track[0].scratch->seed, 52);
  // A beat repeat on a track effect makes no repeat, and no report.
  EXPECT_EQ(track[1].kind, BeatRemapKind::none);
  EXPECT_TRUE(mix->diagnostics().empty());
  EXPECT_EQ(mix->scratchCount(), 3);
}

TEST(EffectEntry, TimingOfBothSides) {
  const auto mix = passed(handover());
  const EffectEntry& out = outgoing(*mix);
  const EffectEntry& in = incoming(*mix);
  EXPECT_EQ(out.startInClip(), 40.0);
  EXPECT_EQ(out.anchorMixBeat(), 40.0);
  EXPECT_EQ(out.startMixBeat(), 40.0);
  EXPECT_EQ(out.endMixBeat(), 56.0);
  // Half of the 16 beats after the start: 40 + 0.5 * 16 = 48.
  EXPECT_EQ(out.beatAtFraction(0.5), 48.0);
  EXPECT_EQ(out.localBeat(44), 4.0);
  EXPECT_EQ(in.startInClip(), 0.0);
  EXPECT_EQ(in.anchorMixBeat(), 40.0);
  EXPECT_EQ(in.next, nullptr);
  EXPECT_EQ(in.previous, &out);
  EXPECT_EQ(out.next, &in);
  // With 2 the 7 beats are halved and the odd one goes before: 4 and 3. With 3 they are all
  // before, and with 1 none are after.
  EXPECT_EQ(splitBefore(2, 7), 4.0);
  EXPECT_EQ(splitAfter(2, 7), 3.0);
  EXPECT_EQ(splitBefore(3, 7), 7.0);
  EXPECT_EQ(splitAfter(1, 7), 0.0);
}

TEST(EffectEntry, BeatRepeatsRepeatTheirLength) {
  struct Case {
    double beats;
    double x;
    double position;
  };
  // The repeat starts at the transition's centre, clip beat 48, and lasts until 56.
  for (const Case& c : {Case{6, 49.5, 48.5}, Case{6, 50.25, 48.25}, Case{4, 49.6, 48.1}, Case{7, 51, 49},
                        Case{6, 47, 47}, Case{6, 56, 56}}) {
    const auto mix = passed(handover(120, 120, json::array({effectItem("AE_BeatRepeatOut", {{"beats", c.beats}})})));
    const EffectEntry& out = outgoing(*mix);
    // The tolerance is for cases such as 49.6, which a double cannot hold exactly.
    EXPECT_NEAR(*out.repeatPosition(out.remaps[0], c.x), c.position, 1e-12) << c.beats << " " << c.x;
  }
}

TEST(EffectEntry, TempoFactors) {
  struct Case {
    double bpmA;
    double bpmB;
    double multiplier;
    int version;
    int bpmLineMode;
    double factor;
  };
  // A positive multiplier is the factor itself. With -1 the factor brings A's tempo near B's: 170
  // to 85 gives 0.5, 85 to 170 gives 2, and 128 to 70 gives 0.5 because 64 is nearer to 70 than
  // 128 is. Version 1 or bpmLineMode 2 turns this choice off and leaves 1.
  const Case cases[] = {
      {170, 85, 1, 2, 0, 1},      {170, 85, -1, 2, 0, 0.5},  {85, 170, -1, 2, 0, 2},  {120, 126, -1, 2, 0, 1},
      {170, 85, -1, 1, 0, 1},     {170, 85, -1, 2, 2, 1},    {170, 85, 2, 2, 0, 2},   {128, 70, -1, 2, 0, 0.5},
  };
  for (const Case& c : cases) {
    ProjectRecords records = handover(c.bpmA, c.bpmB);
    records.project()["mixProjectVersion"] = c.version;
    records.record(model::Table::autoEffects, "AB")["tempoMultiplier"] = c.multiplier;
    records.record(model::Table::autoEffects, "AB")["bpmLineMode"] = c.bpmLineMode;
    const auto mix = passed(records, 0);
    EXPECT_EQ(outgoing(*mix).tempoFactor(), c.factor) << c.bpmA << " " << c.bpmB << " " << c.multiplier;
    EXPECT_EQ(incoming(*mix).tempoFactor(), 1.0);
  }
}

TEST(EffectEntry, TempoRemapsStepThroughTheOutgoingClip) {
  const auto remapped = [](double multiplier) {
    ProjectRecords records = handover();
    records.record(model::Table::autoEffects, "AB")["tempoMultiplier"] = multiplier;
    return passed(records);
  };
  {
    const auto mix = remapped(2);
    const EffectEntry& out = outgoing(*mix);
    const ClipTimeline& a = clipOf(*mix, "A");
    ASSERT_EQ(clipOf(*mix, "B").startBeat, 40.0);
    // Clip beats o + 2 and o + 3 play the two halves of clip beat o + 1 (o = 40).
    const auto first = out.tempoRemap(42, a.mixMapAt(42), nullptr);
    const auto second = out.tempoRemap(43, a.mixMapAt(43), nullptr);
    ASSERT_TRUE(first && second);
    // At 120 bpm a beat lasts 0.5 s, so clip beat 41 starts at 20.5 s and its second half at 20.75
    // s.
    EXPECT_EQ(first->time, 20.5);
    EXPECT_EQ(second->time, 20.75);
    EXPECT_EQ(first->duration, 0.25);
    EXPECT_EQ(first->sourceBeat, 41);
    EXPECT_EQ(first->stepBeat, 41.0);
    EXPECT_EQ(first->stepBeats, 1);
    EXPECT_EQ(first->stepsPerBeat, 2);
    EXPECT_FALSE(out.tempoRemap(39, a.mixMapAt(39), nullptr));
  }
  {
    const auto mix = remapped(0.25);
    const EffectEntry& out = outgoing(*mix);
    const ClipTimeline& a = clipOf(*mix, "A");
    // Each beat plays four clip beats: beat o + 1 plays 44 to 47, after the step of 40 to 43.
    const auto step = out.tempoRemap(41, a.mixMapAt(41), nullptr);
    ASSERT_TRUE(step);
    // Beat 41 is one step in, so it plays from clip beat 40 + 4 = 44, at 44 * 0.5 = 22 s, for 4 *
    // 0.5 = 2 s.
    EXPECT_EQ(step->time, 22.0);
    EXPECT_EQ(step->duration, 2.0);
    EXPECT_EQ(step->sourceBeat, 44);
    EXPECT_EQ(step->stepBeat, 44.0);
    EXPECT_EQ(step->stepBeats, 4);
    EXPECT_EQ(step->stepsPerBeat, 1);
    // Past the grid's end the step is silent at the source's time.
    const auto past = out.tempoRemap(46, a.mixMapAt(46), nullptr);
    ASSERT_TRUE(past);
    EXPECT_EQ(past->duration, 0.0);
    // Beat 46 would play from 40 + 6 * 4 = 64, one past the last beat, 63. The time stays that of
    // clip beat 46.
    EXPECT_EQ(past->time, 23.0);
  }
  {
    const auto mix = remapped(1.0 / 65);
    // A step of 65 clip beats gives no remap at all, not a silent step, although beat 41 would
    // land on 105, also past the grid.
    EXPECT_FALSE(outgoing(*mix).tempoRemap(41, clipOf(*mix, "A").mixMapAt(41), nullptr));
  }
}

TEST(EffectEntry, ScratchedBeatsAreSilentInTheClipAndFollowTheScratchInItsOwnAudio) {
  // The centre of 0.5 starts the scratch at 40 + 0.5 * 16 = 48; without the parameter this
  // effect's centre is 0.
  const auto mix = passed(handover(120, 120, json::array({effectItem("AE_ScratchSimple", {{"effectCenter", 0.5}})})));
  const EffectEntry& out = outgoing(*mix);
  const BeatRemap& scratch = out.remaps.at(0);
  EXPECT_EQ(out.scratchSpan(scratch), (BeatSpan{48, 56}));
  EXPECT_TRUE(out.hasScratchMotion(scratch));
  EXPECT_FALSE(out.isProfessional(scratch));

  const auto silent = out.playData(scratch, 50.25, ScratchAudio::clip);
  ASSERT_TRUE(silent);
  // The silent beat is a value with zero duration, not an empty optional.
  EXPECT_EQ(*silent, (BeatPlayData{-1, 0, -1}));

  const auto scratched = out.playData(scratch, 50.25, ScratchAudio::scratch);
  ASSERT_TRUE(scratched);
  EXPECT_EQ(scratched->time, 1.125);  // a quarter into the third beat of the scratch clock
  EXPECT_EQ(scratched->duration, 0.5);
  EXPECT_EQ(scratched->sourceBeat, 50);
  EXPECT_EQ(scratched->scratchSeed, 50);
  // The base time is the start of whole clip beat 50, 50 * 0.5 = 25 s; the quarter beat shows only
  // in the scratch time of 2.25 * 0.5 = 1.125 s.
  EXPECT_EQ(scratched->baseTime, 25.0);
  EXPECT_EQ(scratched->baseDuration, 0.5);

  // Outside the span the clip's own data plays.
  const auto before = out.playData(scratch, 47, ScratchAudio::scratch);
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, (BeatPlayData{23.5, 0.5, 47}));
}

}  // namespace
}  // namespace tessaro::audio_engine::timeline::runtime
