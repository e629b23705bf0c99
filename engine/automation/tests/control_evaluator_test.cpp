/*
 * Drives the control evaluator over small hand-built projects and larger generated mixes, and
 * compares the numbers it returns with expected ones. Project records are edited first, then
 * settled into timelines, and an evaluator is built from both; changing the records afterwards has
 * no effect until they are evaluated again. Single-value tests go through a helper that turns a
 * clip's own beat into a mix beat, finds the clips around it and falls back to the lane default.
 * The last two tests sweep whole mixes instead, checking that batched values equal single ones and
 * that controls reported steady really do not move.
 */
#include "engine/automation/evaluator/control_evaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/automation/curves/automation_curves.h"
#include "engine/automation/tests/mix_fixture.h"
#include "engine/model/store/table.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/effects/effect_entry.h"
#include "engine/timeline/mix/mix_timeline.h"
#include "engine/timeline/tests/generated_mix.h"

namespace automation = tessaro::audio_engine::automation;
namespace model = tessaro::audio_engine::model;
namespace fixtures = automation::testing::fixtures;
namespace runtime = tessaro::audio_engine::timeline::runtime;
using automation::testing::json;

namespace {

// Keeps the settled mix beside the evaluator built from it, because the tests need both: clips,
// lanes and start beats come from the mix, values from the evaluator.
struct Evaluated {
  automation::testing::SettledMix mix;
  std::shared_ptr<const automation::ControlEvaluator> evaluator;

  const runtime::ClipTimeline& clip(const std::string& key) const { return mix.clip(key); }
  // The name must be known to the evaluator, since the looked-up control is dereferenced directly.
  // Tests unsure of a name assert on control() first.
  std::int32_t number(const std::string& name) const { return evaluator->control(std::string_view(name))->number; }
  // The control on the clip's lane at clip beat y, with the lanes' clips of that beat.
  double valueAt(const std::string& key, double y, const std::string& control) const {
    // y counts from the clip's start, while the evaluator works in mix beats: y = 2 on a clip
    // starting at beat 64 asks for beat 66. A y below 0 or past the length is allowed and asks
    // about the lane outside the clip.
    const runtime::ClipTimeline& c = clip(key);
    const double beat = c.startBeat + y;
    // floor rather than a plain cast, because a cast rounds towards zero: beat -0.5 belongs to
    // whole beat -1, not 0.
    const automation::LaneClips lanes = evaluator->clipsAround(static_cast<std::int32_t>(std::floor(beat)));
    const std::int32_t n = number(control);
    return evaluator->laneValue(c.lane, beat, n, lanes, evaluator->laneDefault(c.lane, n));
  }
};

// Takes the records by const reference, so one test can evaluate the same project several times
// with different options and compare the results.
Evaluated evaluate(const fixtures::ProjectRecords& records, automation::EvaluatorOptions options = {}) {
  Evaluated result;
  // Settling has to come first: the evaluator is constructed from the project and timelines this
  // step produces.
  result.mix = automation::testing::settle(records);
  result.evaluator = automation::makeControlEvaluator(*result.mix.project, result.mix.settled,
                                                       model::controlRegistry(), std::move(options));
  return result;
}

// One track "m1" of `beats` beats at 120 bpm on audio "a1".
fixtures::ProjectRecords oneTrack(std::int32_t beats = 32) {
  fixtures::ProjectRecords records;
  fixtures::AudioShape shape;
  shape.beats = beats;
  records.addAudio("a1", shape);
  fixtures::TrackShape track;
  // No end cue is set, so the beat count decides the clip's length. FadesOfAShortClipAreCut relies
  // on this: 6 beats of audio must give a 6-beat clip.
  track.endCue = std::nullopt;
  records.addMixTrack("m1", "a1", track);
  return records;
}

// Compares the complete diagnostics list, so a missing, additional or reordered message fails as
// well as a wrong text.
TEST(ControlEvaluator, UnknownControlsAreReportedOnce) {
  fixtures::ProjectRecords records = oneTrack();
  records.addAutomation("x1", "m1", "no-such-control", {{0, 1}});
  // The same record listed twice is reported once; another record of the control has its own text.
  records.record(model::Table::mixData, "m1")["automations"].push_back("x1");
  records.addAutomation("x2", "m1", "no-such-control", {{0, 2}});
  // x3 and x4 must stay out of the diagnostics: both name known controls, and the odd value -3 for
  // a volume is no reason for a message here.
  records.addAutomation("x3", "m1", "virtual-stems-vocals-manual", {{0, 1}});
  records.addAutomation("x4", "m1", "volume", {{0, -3}});
  const Evaluated evaluated = evaluate(records);
  EXPECT_EQ(evaluated.evaluator->diagnostics(),
            (std::vector<std::string>{
                "automation x1 on m1 names no known control (no-such-control); the app drops it",
                "automation x2 on m1 names no known control (no-such-control); the app drops it"}));
}

// Each case replaces the project's control defaults and states what the limiter's switch and gain
// must then be. A stored -1 for the switch reads as 1, a stored 0 stays 0, and without an entry
// the pair is 1 and -2. Setting one control leaves the other at its default: gain -6 still comes
// with the switch at 1.
TEST(ControlEvaluator, ProductionLimiterMasterValues) {
  struct Case {
    json controlDefaults;
    double enabled;
    double gain;
  };
  const std::vector<Case> cases{
      {json::array({{{"controlName", "production_effects_limiter_enabled"}, {"value", -1}}}), 1, -2},
      {json::array({{{"controlName", "production_effects_limiter_enabled"}, {"value", 0}}}), 0, -2},
      {json::array({{{"controlName", "production_effects_limiter_gain"}, {"value", -6}}}), 1, -6},
      {json::array(), 1, -2},
  };
  for (const Case& c : cases) {
    fixtures::ProjectRecords records = oneTrack();
    records.project()["controlDefaults"] = c.controlDefaults;
    const Evaluated evaluated = evaluate(records);
    // Value-initialised, so no lane has a clip and the values can come from nothing but defaults.
    const automation::LaneClips none{};
    const std::int32_t enabled = evaluated.number("production_effects_limiter_enabled");
    const std::int32_t gain = evaluated.number("production_effects_limiter_gain");
    EXPECT_EQ(evaluated.evaluator->laneValue(17, 4, enabled, none, evaluated.evaluator->laneDefault(17, enabled)),
              c.enabled);
    EXPECT_EQ(evaluated.evaluator->laneValue(17, 4, gain, none, evaluated.evaluator->laneDefault(17, gain)), c.gain);
    // The gain's lane default already carries the project's entry, so the fallback handed to
    // laneValue above is the expected number itself.
    EXPECT_EQ(evaluated.evaluator->laneDefault(17, gain), c.gain);
    // The first six global controls are compared in order; more may follow. The list must hold at
    // least six for the iterator range to be valid.
    const std::vector<std::int32_t>& global = evaluated.evaluator->globalControls();
    EXPECT_EQ(std::vector<std::int32_t>(global.begin(), global.begin() + 6),
              (std::vector<std::int32_t>{141, 142, 143, 144, 145, 146}));
  }
}

TEST(ControlEvaluator, SoloLaneAndTimeControls) {
  fixtures::ProjectRecords records = oneTrack();
  records.addMixTrack("m2", "a1");
  const Evaluated plain = evaluate(records);
  const runtime::ClipTimeline& m1 = plain.clip("m1");
  automation::EvaluatorOptions solo;
  // The solo lane is read from the evaluation without solo. The same records are then settled
  // again, so the lane number still fits.
  solo.soloLane = m1.lane;
  const Evaluated soloed = evaluate(records, solo);
  const automation::LaneClips none{};
  // Both calls pass fallback 0 and no clips, so the difference comes from the solo option alone:
  // the solo lane keeps 0, the other lane drops to -144.
  EXPECT_EQ(soloed.evaluator->laneValue(m1.lane, m1.startBeat + 2, 7, none, 0), 0);
  EXPECT_EQ(soloed.evaluator->laneValue(m1.lane == 0 ? 1 : 0, m1.startBeat + 2, 7, none, 0), -144);
  // Beat-time gives the beat itself on any lane; bpm where the beat map has no length is 0.
  EXPECT_EQ(plain.evaluator->laneValue(5, 3.25, 144, none, 0), 3.25);
  // Beat 1e6 lies far beyond this short mix; the expected 0 shows that a beat without a length
  // does not end in a division by zero.
  EXPECT_EQ(plain.evaluator->laneValue(13, 1e6, 146, none, 0), 0);
  // Beats per minute is 60 divided by the seconds one beat takes, for example 60 / 0.5 = 120.
  EXPECT_EQ(plain.evaluator->laneValue(0, 2, 146, none, 0), 60 / plain.mix.settled.beatMap.secondsPerBeatAt(2));
}

TEST(ControlEvaluator, VoiceOverDuckingOfOtherLanes) {
  fixtures::ProjectRecords records = oneTrack();
  // Puts the track on the same channel index that the editor settings below name as the vocal
  // channel; the ducking depends on this match.
  records.record(model::Table::mixData, "m1")["channel"] = 0;
  records.project()["editorSettings"] = {{"lastVocalChannelIx", 0}, {"voiceOverDuckingAmount", 0.5}};
  const Evaluated evaluated = evaluate(records);
  ASSERT_TRUE(evaluated.evaluator->voiceOverActive());
  const std::int32_t voiceLane = evaluated.evaluator->voiceOverLane();
  // The lane is used as an array index further down, so its range is asserted first; a negative
  // lane would otherwise become a huge index in the cast.
  ASSERT_GE(voiceLane, 0);
  ASSERT_LE(voiceLane, 12);
  automation::LaneClips lanes{};
  lanes[static_cast<std::size_t>(voiceLane)] = &evaluated.clip("m1");
  // With a clip on the voice-over lane, amount 0.5 pulls control 167 on lane 0 down to -25. The
  // voice lane itself is not ducked, and without any clip in the lanes nothing is.
  EXPECT_EQ(evaluated.evaluator->laneValue(0, 2, 167, lanes, 0), -25);
  EXPECT_NE(evaluated.evaluator->laneValue(voiceLane, 2, 167, lanes, 0), -25);
  EXPECT_NE(evaluated.evaluator->laneValue(0, 2, 167, automation::LaneClips{}, 0), -25);
}

// Two 4-beat fades do not fit in 6 beats. The fade-in runs over beats 0 to 4 and the fade-out over
// 4 to 6, so they meet at beat 4 without overlapping.
TEST(ControlEvaluator, FadesOfAShortClipAreCut) {
  fixtures::ProjectRecords records = oneTrack(6);
  records.record(model::Table::mixData, "m1")["fades"] = {{"in", {{"duration", 4}, {"skew", 0}, {"slope", 0}}},
                                                          {"out", {{"duration", 4}, {"skew", 0}, {"slope", 0}}}};
  const Evaluated evaluated = evaluate(records);
  // The beats chosen below hold for a length of exactly 6, so any other length stops the test
  // here.
  ASSERT_EQ(evaluated.clip("m1").lengthInBeats(), 6);
  // The fade-out is cut to the 2 beats the fade-in leaves, then the fade-in keeps its 4.
  const double halfOut = 20 * std::log10(1 - automation::shapeProgress(0.5, 0, 0));
  // Beat 5 is halfway through the shortened fade-out, (5 - 4) / 2 = 0.5. With the uncut 4 beats it
  // would be (5 - 2) / 4 = 0.75 and give another level.
  EXPECT_DOUBLE_EQ(evaluated.valueAt("m1", 5, "volume"), halfOut);
  // Beat 2 is halfway through the fade-in, 2 / 4 = 0.5, which shows that this fade was not
  // shortened.
  EXPECT_DOUBLE_EQ(evaluated.valueAt("m1", 2, "volume"), 20 * std::log10(automation::shapeProgress(0.5, 0, 0)));
  EXPECT_EQ(evaluated.valueAt("m1", 4, "volume"), 0);
  // At the very start the amplitude is 0, whose logarithm is minus infinity; the evaluator returns
  // the finite floor -144 instead.
  EXPECT_EQ(evaluated.valueAt("m1", 0, "volume"), -144);
}

TEST(ControlEvaluator, StemModesAndTheInstrumentalCurve) {
  fixtures::ProjectRecords records = oneTrack();
  // All four curves are flat from beat 0 to 32, so the values read at beat 3 do not depend on
  // interpolation.
  records.addAutomation("v", "m1", "virtual-stems-vocals", {{0, 0.7}, {32, 0.7}});
  records.addAutomation("d", "m1", "virtual-stems-drums", {{0, 0.9}, {32, 0.9}});
  records.addAutomation("i", "m1", "virtual-stems-instrumental", {{0, 0.5}, {32, 0.5}});
  records.addAutomation("m", "m1", "virtual-stems-melody", {{0, 0.8}, {32, 0.8}});
  automation::EvaluatorOptions options;
  options.clipStemModes = {{"m1", "virtual-stems-vocals"}};
  const Evaluated vocalsOnly = evaluate(records, options);
  // In the vocals stem mode the drums are silent although their curve says 0.9, while the vocals
  // still follow their own curve.
  EXPECT_EQ(vocalsOnly.valueAt("m1", 3, "virtual-stems-drums"), 0);
  EXPECT_EQ(vocalsOnly.valueAt("m1", 3, "virtual-stems-vocals"), 0.7);
  const Evaluated plain = evaluate(records);
  // Without a stem mode the instrumental curve governs drums and melody: their own 0.9 and 0.8
  // both read 0.5. The vocals are not part of the instrumental and keep 0.7.
  EXPECT_EQ(plain.valueAt("m1", 3, "virtual-stems-drums"), 0.5);
  EXPECT_EQ(plain.valueAt("m1", 3, "virtual-stems-melody"), 0.5);
  EXPECT_EQ(plain.valueAt("m1", 3, "virtual-stems-vocals"), 0.7);
}

TEST(ControlEvaluator, FxNodeSwitchFollowsItsEffect) {
  fixtures::ProjectRecords records = oneTrack();
  records.project()["multiEffectList"] = json::array({{{"id", "fxA"}, {"name", "Rack"}, {"parameters", json::array()}}});
  // The effect covers clip beats 4 to 12. addTrackEffect hands back the stored record, so its type
  // can be set in place to the rack declared above.
  records.addTrackEffect("e1", "m1", 4, 8, json::array())["effectType"] = "fxA";
  const Evaluated evaluated = evaluate(records);
  // Asserted before valueAt, which would dereference a null control if the rack had no such
  // switch.
  ASSERT_NE(evaluated.evaluator->control(std::string_view("fxA/8")), nullptr);
  EXPECT_EQ(evaluated.valueAt("m1", 6, "fxA/8"), 1);
  EXPECT_EQ(evaluated.valueAt("m1", 13, "fxA/8"), 0);
  // The switch looks one block ahead: at the effect's last moment it is already off.
  EXPECT_EQ(evaluated.valueAt("m1", 11.999, "fxA/8"), 0);
}

TEST(ControlEvaluator, ActiveControlsOfEmptyLanesAndRepeatedClips) {
  fixtures::ProjectRecords records = oneTrack();
  records.addAutomation("x", "m1", "eq-low", {{0, 1}});
  const Evaluated evaluated = evaluate(records);
  std::vector<std::int32_t> fixed;
  // Lists the controls expected on an empty lane in their expected order, as the comparison is
  // sensitive to order. Numbers the evaluator does not know are left out of the expectation.
  for (const std::int32_t n : {7, 73, 72, 167, 141, 142, 143, 144, 145, 146, 1004, 1008, 1009, 1010, 1011, 1012, 1018,
                               1016, 1017}) {
    if (evaluated.evaluator->control(n) != nullptr) fixed.push_back(n);
  }
  EXPECT_EQ(evaluated.evaluator->activeControls(0, {}), fixed);
  const runtime::ClipTimeline* m1 = &evaluated.clip("m1");
  const std::vector<const runtime::ClipTimeline*> once{m1};
  // A null entry is skipped and a repeated clip adds nothing, so the result must equal that of the
  // clip given once.
  const std::vector<const runtime::ClipTimeline*> twice{m1, nullptr, m1};
  const std::vector<std::int32_t> active = evaluated.evaluator->activeControls(m1->lane, once);
  EXPECT_EQ(evaluated.evaluator->activeControls(m1->lane, twice), active);
  EXPECT_NE(std::find(active.begin(), active.end(), evaluated.number("eq-low")), active.end());
}

// Controls made from effect parameters get their numbers at construction, so a changed parameter
// list can shift them. The test builds three evaluators: the first, one from the changed project,
// and one from the changed project that is given the first one's numbers.
TEST(ControlEvaluator, DynamicNumbersSurviveARebuild) {
  fixtures::ProjectRecords records = oneTrack();
  const auto parameter = [](const std::string& name, const std::string& definition) {
    return json{{"controlName", name}, {"definition", definition}, {"group", "fx"}, {"defVal", 0}};
  };
  records.project()["multiEffectList"] =
      json::array({{{"id", "fxA"}, {"parameters", json::array({parameter("cutoff", "Float"), parameter("on", "Bool")})}}});
  automation::EvaluatorOptions options;
  options.effectParameters = true;
  const Evaluated first = evaluate(records, options);
  const std::int32_t cutoff = first.number("fxA/cutoff");
  // Float and Bool parameters are numbered in separate ranges, from 1024 and from 16384, which is
  // why a new Float does not have to disturb the switch.
  EXPECT_GE(cutoff, 1024);
  EXPECT_GE(first.number("fxA/on"), 16384);
  EXPECT_TRUE(first.evaluator->control(std::string_view("fxA/cutoff"))->heldBack);
  // Comparing an evaluator with itself yields no remapping, which gives the meaning of the empty
  // result checked at the end.
  EXPECT_TRUE(automation::remapDynamicControls(*first.evaluator, *first.evaluator).empty());

  // A parameter inserted before it would take its number, unless the previous numbers are handed in.
  records.project()["multiEffectList"][0]["parameters"].insert(records.project()["multiEffectList"][0]["parameters"].begin(),
                                                               parameter("drive", "Float"));
  const Evaluated fresh = evaluate(records, options);
  EXPECT_NE(fresh.number("fxA/cutoff"), cutoff);
  EXPECT_FALSE(automation::remapDynamicControls(*first.evaluator, *fresh.evaluator).empty());
  // Hands over the numbers in use before the change, so that existing names keep them and the new
  // parameter has to take another.
  options.dynamicNumbers = first.evaluator->dynamicControlNumbers(nullptr);
  const Evaluated rebuilt = evaluate(records, options);
  EXPECT_EQ(rebuilt.number("fxA/cutoff"), cutoff);
  EXPECT_EQ(rebuilt.number("fxA/on"), first.number("fxA/on"));
  EXPECT_TRUE(automation::remapDynamicControls(*first.evaluator, *rebuilt.evaluator).empty());
}

// The generated mix's transitions carry fades of the level: after track 0 a crossfade, after
// track 2 a fade-out. Over the transition's 32 beats the outgoing track's volume goes from its level
// (0 dB) to -20 dB, mixed as amplitudes; the crossfade's incoming track comes the other way, the
// fade-out's plays at its level.
TEST(ControlEvaluator, TheGeneratedMixsTransitionsFadeAsTheirKindsSay) {
  const Evaluated evaluated = evaluate(fixtures::generateMix({.tracks = 6, .minutes = 12, .jingles = 3}));
  // Takes mix beats, because a transition's two clips start at different beats but are compared at
  // the same moment. The start is subtracted here and added again in valueAt.
  const auto volumeAt = [&](const std::string& key, double beat) {
    return evaluated.valueAt(key, beat - evaluated.clip(key).startBeat, "volume");
  };
  struct Row {
    const char* outgoing;
    const char* incoming;
    bool incomingFades;
  };
  for (const Row& row : {Row{"track0", "track1", true}, Row{"track2", "track3", false}}) {
    const runtime::EffectEntry& transition = *evaluated.clip(row.outgoing).endTransition;
    // The beats below are computed with a literal 32, so the transition's length is asserted
    // before it is used.
    ASSERT_EQ(transition.duration, 32.0) << row.outgoing;
    const double start = transition.anchorMixBeat();
    EXPECT_EQ(volumeAt(row.outgoing, start - 1), 0.0) << row.outgoing << " before its transition";
    // These fractions of 32 beats fall on whole beats: 4, 8, 16, 24 and 31 after the start.
    for (const double progress : {0.125, 0.25, 0.5, 0.75, 0.96875}) {
      const double beat = start + progress * 32;
      EXPECT_NEAR(volumeAt(row.outgoing, beat), automation::mixDecibels(-20, progress, 0), 1e-9)
          << row.outgoing << " at " << progress << " of its transition";
      // The incoming side runs the same mix backwards: at progress 0.25 it is still 0.75 of the
      // way towards -20 dB.
      const double incoming = row.incomingFades ? automation::mixDecibels(-20, 1 - progress, 0) : 0.0;
      EXPECT_NEAR(volumeAt(row.incoming, beat), incoming, 1e-9) << row.incoming << " at " << progress;
    }
  }
}

// The batch asks what the single calls ask: over a generated mix (transitions, track effects,
// automations) with a stem mode and instrumental curve, every clip's stem, pitch, volume, time and
// slice controls at beats across the clip and past its ends, with the clip given and without it.
TEST(ControlEvaluator, ClipValuesOfOneBeatEqualTheSingleValues) {
  fixtures::ProjectRecords records = fixtures::generateMix({.tracks = 6, .minutes = 12, .jingles = 3});
  records.addAutomation("i", "track0", "virtual-stems-instrumental", {{0, 0.5}, {64, 0.2}});
  records.addAutomation("v", "track1", "virtual-stems-vocals", {{0, 0.7}, {32, 0.1}});
  records.addTrackEffect("e", "track2", 4, 16, json::array());
  automation::EvaluatorOptions options;
  options.clipStemModes = {{"track1", "virtual-stems-vocals"}};
  const Evaluated evaluated = evaluate(records, options);
  const automation::ControlEvaluator& evaluator = *evaluated.evaluator;
  std::vector<std::int32_t> controls{7, 141, 142, 144, 1007, 1008, 1009, 1010, 1011, 1012, 1016, 1017};
  for (std::int32_t n = 1181; n <= 1187; ++n) controls.push_back(n);
  std::vector<double> fallbacks;
  // Indices 0, 3, 6 and so on get the ordinary fallback -1, the rest NaN, so both kinds pass
  // through the batch. controls and fallbacks must stay parallel, entry by entry.
  for (std::size_t i = 0; i < controls.size(); ++i) fallbacks.push_back(i % 3 == 0 ? -1.0 : std::nan(""));
  // NaN never equals itself, so identical bits count as the same value; the second test lets 0.0
  // and -0.0 match although their bits differ.
  const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || a == b; };
  std::size_t compared = 0;
  for (const runtime::ClipTimeline& clip : evaluated.mix.settled.mix->clipStore()) {
    // Starts before the clip and runs past its end. The 0.75 step visits different fractions of a
    // beat: -2.5, -1.75, -1, -0.25, 0.5.
    for (double y = -2.5; y < clip.lengthInBeats() + 3; y += 0.75) {
      const double beat = clip.startBeat + y;
      const automation::LaneClips lanes = evaluator.clipsAround(static_cast<std::int32_t>(std::floor(beat)));
      // The cast gives both list elements one pointer type; a bare nullptr beside &clip would not
      // let the list's type be deduced.
      for (const runtime::ClipTimeline* given : {&clip, static_cast<const runtime::ClipTimeline*>(nullptr)}) {
        // Sized to the controls before the call, since clipValues writes its result for
        // controls[i] into batch[i].
        std::vector<double> batch(controls.size());
        evaluator.clipValues(clip.lane, beat, controls, fallbacks, given, lanes, batch);
        for (std::size_t i = 0; i < controls.size(); ++i) {
          const double single = evaluator.clipValue(clip.lane, beat, controls[i], fallbacks[i], given, lanes);
          ASSERT_TRUE(same(batch[i], single)) << clip.key() << " beat " << beat << " control " << controls[i]
                                              << (given ? " on the clip: " : " on the lane: ") << batch[i]
                                              << " != " << single;
          ++compared;
        }
      }
    }
  }
  // Guards against passing without comparing anything, as would happen with an empty clip store.
  EXPECT_GT(compared, 10000u);
}


// A control that the evaluator calls steady on a clip has one value on the clip's lane at every beat,
// inside the clip and past its ends, for each fallback; curves, transitions and track effects that
// move a control make it unsteady. Over a generated mix with stem, pitch and slicer curves, stem and
// key transitions, stem track effects and listed defaults.
TEST(ControlEvaluator, ASteadyControlHasOneValueOnItsClip) {
  fixtures::ProjectRecords records = fixtures::generateMix({.tracks = 8, .minutes = 16, .jingles = 3, .seed = 4});
  records.addAutomation("v", "track1", "virtual-stems-vocals", {{0, 0.6}, {40, 0.2}});
  records.addAutomation("p", "track2", "virtual-pitch", {{0, 0}, {30, 2}});
  records.addAutomation("i", "track3", "virtual-stems-instrumental", {{0, 0.5}, {60, 0.3}});
  records.addAutomation("s", "track4", "slicer-on", {{0, 0}, {20, 1}, {24, 0}});
  records.record(model::Table::mixData, "track2")["controlDefaults"] =
      json::array({{{"controlName", "virtual-stems-drums"}, {"value", 0.5}}});
  // Replaces effects of existing generated records so that stem and key controls move through
  // transitions and a track effect, not just through curves.
  records.record(model::Table::autoEffects, "fx0")["effects"] = json::array({fixtures::effectItem("AE_StemsVocals_Swap")});
  records.record(model::Table::autoEffects, "fx4")["effects"] = json::array({fixtures::effectItem("AE_KeySwap")});
  records.record(model::Table::trackEffects, "te0")["effects"] = json::array({fixtures::effectItem("AE_StemsBass_Full")});
  const Evaluated evaluated = evaluate(records);
  const automation::ControlEvaluator& evaluator = *evaluated.evaluator;
  std::vector<std::int32_t> controls{7, 20, 90, 114, 141, 167, 1007, 1008, 1009, 1010, 1011, 1012, 1016, 1017, 1018};
  for (std::int32_t n = 1181; n <= 1187; ++n) controls.push_back(n);
  for (const char* name : {"eq-low", "eq-high", "filter-level", "pan", "reverb-level"}) controls.push_back(evaluated.number(name));
  const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || a == b; };
  std::size_t steady = 0;
  for (const runtime::ClipTimeline& clip : evaluated.mix.settled.mix->clipStore()) {
    if (clip.lane < 0 || clip.lane > 12) continue;
    for (const std::int32_t control : controls) {
      // One direction is tested here: a control called steady must not move. One called unsteady
      // may still happen to be constant, so it is skipped.
      if (!evaluator.steadyOnClip(clip.lane, control, clip)) continue;
      ++steady;
      for (const double fallback : {-1.0, std::nan("")}) {
        // The value at the clip's start is the reference for the entire sweep, taken anew for each
        // fallback because the fallback may itself be the result.
        const double first = evaluator.clipValue(clip.lane, clip.startBeat, control, fallback, &clip, {});
        for (double y = -3.5; y < clip.lengthInBeats() + 4; y += 0.625) {
          const double value = evaluator.clipValue(clip.lane, clip.startBeat + y, control, fallback, &clip, {});
          ASSERT_TRUE(same(value, first)) << clip.key() << " control " << control << " at clip beat " << y << ": "
                                          << value << " != " << first;
        }
      }
    }
  }
  // One clip can add at most controls.size() to the count, so exceeding it proves that steady
  // controls were found on more than one clip.
  EXPECT_GT(steady, controls.size());
  const auto steadyOn = [&](const std::string& key, const std::string& control) {
    const runtime::ClipTimeline& clip = evaluated.clip(key);
    return evaluator.steadyOnClip(clip.lane, evaluated.number(control), clip);
  };
  EXPECT_FALSE(steadyOn("track1", "virtual-stems-vocals"));
  EXPECT_FALSE(steadyOn("track2", "virtual-pitch"));
  EXPECT_FALSE(steadyOn("track4", "slicer-on"));
  // track3 was given no melody curve; its instrumental curve moves the melody stem, so the answer
  // has to take that dependency into account.
  EXPECT_FALSE(steadyOn("track3", "virtual-stems-melody"));
  EXPECT_FALSE(steadyOn("track0", "virtual-stems-bass"));
  EXPECT_FALSE(steadyOn("track5", "volume"));
  // The counterpart to the refusals above: a control that nothing moves on this clip must be
  // recognised as steady.
  EXPECT_TRUE(steadyOn("track5", "slicer-part"));
}

}  // namespace
