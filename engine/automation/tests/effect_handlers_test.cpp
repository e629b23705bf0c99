// The handlers that the kinds' setups register, called with chosen progress, value, base and length.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/model/store/table.h"

#include "engine/automation/kinds/auto_effect.h"
#include "engine/automation/curves/automation_curves.h"
#include "engine/automation/evaluator/control_catalogue.h"
#include "engine/automation/handlers/curve_templates.h"
#include "engine/automation/handlers/effect_handlers.h"
#include "engine/automation/tests/mix_fixture.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/effects/effect_entry.h"

namespace automation = tessaro::audio_engine::automation;
namespace detail = automation::detail;
namespace model = tessaro::audio_engine::model;
using automation::testing::json;

namespace {

// One transition's two sides, each with its AutoEffect.
class Transition {
 public:
  // Builds a two-track project with the given items on its transition. The edit callback runs on
  // the records before they are settled, since later changes would not reach the timelines.
  explicit Transition(const json& items, double duration = 16,
                      const std::function<void(automation::testing::fixtures::ProjectRecords&)>& edit = {}) {
    automation::testing::fixtures::ProjectRecords records = automation::testing::twoTracks(items, duration);
    if (edit) edit(records);
    mix_ = automation::testing::settle(records);
    // Needed by both steps in the loop below: the curves are resolved through the catalogue, and
    // each AutoEffect receives it too.
    catalogue_ = std::make_unique<automation::ControlCatalogue>(model::controlRegistry(), *mix_.project, nullptr);
    // The flag doubles as the array index: true is 1, the outgoing side, and false is 0, the
    // incoming side. The curves of a side are filled before its AutoEffect, which takes them as an
    // argument.
    for (const bool own : {true, false}) {
      const auto& entry = mix_.entry("t1", own);
      curves_[own] = automation::AutomationCurvesMap::of(entry.clip->mixData().resolvedAutomations, *catalogue_);
      effects_[own] = std::make_unique<detail::AutoEffect>(entry, curves_[own], *catalogue_);
    }
  }

  const detail::AutoEffect& outgoing() const { return *effects_[1]; }
  const detail::AutoEffect& incoming() const { return *effects_[0]; }
  const automation::ControlCatalogue& catalogue() const { return *catalogue_; }
  const automation::testing::SettledMix& mix() const { return mix_; }

 private:
  // Members are destroyed in reverse order of declaration, so the effects go before the curves,
  // catalogue and mix they were built from. Keep this order when adding members.
  automation::testing::SettledMix mix_;
  std::unique_ptr<automation::ControlCatalogue> catalogue_;
  automation::AutomationCurvesMap curves_[2];
  std::unique_ptr<detail::AutoEffect> effects_[2];
};

// The instance index counts the effects that exist on this side, which can be fewer than the items
// listed. A missing instance or control throws and fails the test. The returned reference points
// into the effect, so the Transition must outlive it.
const detail::ValueHandler& handler(const detail::AutoEffect& effect, std::string_view control, std::size_t instance = 0) {
  const auto* found = detail::findHandler(effect.instances().at(instance)->valueHandlers, control);
  if (found == nullptr) throw std::out_of_range("no handler for " + std::string(control));
  return found->handler;
}

json item(const std::string& name, const json& params = json::object()) {
  return automation::testing::fixtures::effectItem(name, params);
}

TEST(LevelHandlers, VolumeCrossFadeMixesAmplitudes) {
  const Transition transition(json::array({item("AE_CrossFade", {{"level", -20}})}));
  const auto& crossfade = handler(transition.incoming(), "volume");
  // Level -20 dB is amplitude 0.1 and base -6 dB about 0.501; half of each adds up to about 0.301,
  // which is -10.44 dB. Averaging the decibels would give -13.
  EXPECT_NEAR(crossfade(0.5, 0, -6, 16), 20 * std::log10(0.5 * std::pow(10, -1) + 0.5 * std::pow(10, -0.3)), 1e-12);
  EXPECT_NEAR(crossfade(0.5, 0, -6, 16), -10.44, 0.005);
  // A base already below the fade's level is left alone: the fade does not lift -30 towards -20.
  EXPECT_EQ(crossfade(0.5, 0, -30, 16), -30);
}

TEST(LevelHandlers, FadesOnTheWrongSideKeepTheBase) {
  // Instance 0 is the fade-out and instance 1 the fade-in on both sides, so the index picks the
  // effect and the accessor picks the side.
  const Transition transition(json::array({item("AE_FadeOut"), item("AE_FadeIn")}));
  for (const double p : {0.1, 0.5, 1.0}) {
    EXPECT_EQ(handler(transition.incoming(), "volume", 0)(p, 0, 0, 16), 0);
    EXPECT_EQ(handler(transition.outgoing(), "volume", 1)(p, 0, 0, 16), 0);
  }
  // Progress 1 is the faded end on both sides. For the incoming clip it therefore counts down over
  // the transition, and the fade-in is at its lowest at 1.0.
  EXPECT_LT(handler(transition.outgoing(), "volume", 0)(1.0, 0, 0, 16), -19);
  EXPECT_LT(handler(transition.incoming(), "volume", 1)(1.0, 0, 0, 16), -19);
}

TEST(LevelHandlers, RangeDelaysTheFade) {
  const Transition transition(json::array({item("AE_Bass_CrossFade", {{"range", 0.25}, {"level", 0}})}));
  const auto& eq = handler(transition.incoming(), "eq-low");
  // Range 0.25 confines the fade to the last quarter of the progress: nothing happens up to 0.75,
  // 0.875 is halfway from base 1 to level 0, and 1.0 reaches the level.
  EXPECT_EQ(eq(0.5, 0, 1, 16), 1);
  EXPECT_EQ(eq(0.75, 0, 1, 16), 1);
  EXPECT_EQ(eq(0.875, 0, 1, 16), 0.5);
  EXPECT_EQ(eq(1.0, 0, 1, 16), 0);
}

TEST(LevelHandlers, SwapsAndTheLowBandSnap) {
  // Centre 0.53 of 16 beats is beat 8.48. The low band moves it to beat 8, progress 0.5, while the
  // mid band keeps it; on the incoming side that is 1 - 0.53 = 0.47, between the two values probed
  // below.
  const Transition transition(json::array({item("AE_Bass_Swap", {{"effectCenter", 0.53}, {"level", 0.04}}),
                                           item("AE_Mid_Swap", {{"effectCenter", 0.53}, {"level", 0.04}})}));
  const auto& bass = handler(transition.incoming(), "eq-low", 0);
  const auto& mid = handler(transition.incoming(), "eq-mid", 1);
  // The low band's swap point snaps to beat 8 of 16: the incoming side holds the level until there.
  EXPECT_EQ(bass(0.48, 0, 1, 16), 1);
  EXPECT_EQ(bass(0.5, 0, 1, 16), 0.04);
  EXPECT_EQ(mid(0.46, 0, 1, 16), 1);
  EXPECT_EQ(mid(0.48, 0, 1, 16), 0.04);

  const Transition beats(json::array({item("AE_Swap", {{"beats", 0}}), item("AE_Swap", {{"beats", 2}})}));
  const auto& exact = handler(beats.outgoing(), "volume", 0);
  const auto& early = handler(beats.outgoing(), "volume", 1);
  EXPECT_EQ(exact(0.49, 0, -3, 16), -3);
  EXPECT_EQ(exact(0.51, 0, -3, 16), -50);
  // Two beats of 16 are 0.125, so this swap comes at 0.5 - 0.125 = 0.375 instead of 0.5. Before it
  // the base -3 holds, after it -50.
  EXPECT_EQ(early(0.36, 0, -3, 16), -3);
  EXPECT_EQ(early(0.38, 0, -3, 16), -50);
}

TEST(LevelHandlers, FadeSwapAndPassFilters) {
  const Transition transition(json::array({item("AE_Bass_SwapFade", {{"level", 0.04}}),
                                           item("AE_LowPass_Filter", {{"primaryLevel", 0.5}}),
                                           item("AE_HighPass_Filter", {{"primaryLevel", 0.5}})}));
  const auto& swapFade = handler(transition.incoming(), "eq-low", 0);
  // Base 0.7 and level 0.04 give 0.34 here. At progress 0.1 the result is 1 and not the base, so
  // this handler does not simply pass the base through.
  EXPECT_DOUBLE_EQ(swapFade(0.9, 0, 0.7, 16), 1 - 0.7 + 0.04);
  EXPECT_DOUBLE_EQ(swapFade(0.1, 0, 0.7, 16), 1);
  // The two filters share one control and differ in sign: low-pass ends at -0.4, high-pass at
  // +0.4. At full progress the base 0.3 no longer counts.
  EXPECT_DOUBLE_EQ(handler(transition.outgoing(), "filter-level", 1)(1, 0, 0.3, 16), -0.8 * 0.5);
  EXPECT_DOUBLE_EQ(handler(transition.outgoing(), "filter-level", 2)(1, 0, 0.3, 16), 0.8 * 0.5);
  // At the start of the effect the filter holds the base.
  EXPECT_DOUBLE_EQ(handler(transition.outgoing(), "filter-level", 1)(0, 0, 0.3, 16), 0.3);
}

TEST(EffectHandlers, EchoDelayTimeByDivision) {
  // Each expectation is 0.5 times the length that the time index selects: index 9 gives 0.5 * 2 =
  // 1, index 4 gives 0.25 and index 0 gives 0.015625.
  for (const auto& [time, expected] : {std::pair{9, 0.5 * 2}, std::pair{0, 0.5 * 0.03125}, std::pair{4, 0.5 * 0.5}}) {
    const Transition transition(json::array({item("AE_EchoTransitionWithVSTSupport", {{"time", time}})}));
    EXPECT_DOUBLE_EQ(handler(transition.outgoing(), "transition_effect_delay_time")(0.5, 0, 0, 16), expected) << time;
    EXPECT_FALSE(transition.outgoing().instances()[0]->listsControls);
    // This effect acts on the outgoing clip alone, so the incoming side has no instance that
    // handler() could look up.
    EXPECT_TRUE(transition.incoming().instances().empty());
  }
}

TEST(EffectHandlers, CueStartSlicesTheTwoBeatsBeforeTheCentre) {
  const Transition transition(json::array({item("AE_CueStart", {{"beats", 2}, {"effectCenter", 0.5}})}));
  ASSERT_TRUE(transition.outgoing().instances().empty());
  const detail::AutoEffect& effect = transition.incoming();
  // x = (1 - p - 0.5) * 16 + 4; rows 2 (x in [2, 2.5)) and 3 (x in [2.5, 3.5)).
  const auto p = [](double x) { return 0.5 - (x - 4) / 16; };
  // The passed value -7 is one the slicer rows do not produce, so a result of -7 means the handler
  // returned its input.
  EXPECT_EQ(handler(effect, "slicer-part-3")(p(2.2), -7, 0, 16), 1);
  EXPECT_EQ(handler(effect, "slicer-part-3")(p(3.0), -7, 0, 16), 1);
  EXPECT_EQ(handler(effect, "slicer-part-1")(p(2.2), -7, 0, 16), 0);
  EXPECT_EQ(handler(effect, "slicer-part-1")(p(3.0), -7, 0, 16), 1);
  EXPECT_EQ(handler(effect, "slicer-on")(p(3.0), -7, 0, 16), 1);
  EXPECT_EQ(handler(effect, "slicer-count")(p(3.0), -7, 0, 16), 4);
  // x = 3.6 lies past the last row and x = 1.9 before the first, and in both places the controls
  // keep the value they were given.
  EXPECT_EQ(handler(effect, "slicer-count")(p(3.6), -7, 0, 16), -7);
  EXPECT_EQ(handler(effect, "slicer-on")(p(1.9), -7, 0, 16), -7);
}

TEST(EffectHandlers, KeySwapOfEqualKeysShiftsNothing) {
  const Transition transition(json::array({item("AE_KeySwap", {{"repeat", 2}})}));
  for (const bool own : {true, false}) {
    EXPECT_EQ(detail::keySwapShifts(own ? transition.outgoing() : transition.incoming()), (std::array<double, 2>{0, 0}));
    const auto& swap = handler(own ? transition.outgoing() : transition.incoming(), "virtual-pitch");
    // The passed value is 3, yet the result is 0: the handler replaces the pitch with its own
    // shift and does not add to what was there.
    for (const double p : {0.1, 0.5, 0.6, 0.9}) EXPECT_EQ(swap(p, 3, 0, 16), 0);
  }
}

TEST(EffectHandlers, NoiseSweeps) {
  const Transition transition(json::array({item("AE_RiserNoiseTransition", {{"type", 1}, {"level", 0.7}}),
                                           item("AE_SwooshNoiseTransition", {{"level", 0.7}})}));
  const auto& riser = handler(transition.incoming(), "virtual-noise", 0);
  EXPECT_EQ(riser(0.6, 0, 0, 16), 0);
  // Progress 0.25 gives d = 0.5 * 0.7 = 0.35. The expected value is a cubic Bezier at d with
  // control values 0, 0, 0.25 and 1.75, which comes to 0.13475.
  const double d = (1 - 2 * 0.25) * 0.7;
  EXPECT_DOUBLE_EQ(riser(0.25, 0, 0, 16), 3 * (1 - d) * d * d * 0.25 + d * d * d * 1.75);
  EXPECT_NEAR(handler(transition.incoming(), "virtual-noise", 1)(0.5, 0, 0, 16), 0.7105, 1e-12);
  // Mix tracks alternate between lanes 0 and 1: only the clip on lane 1 lists its noise.
  EXPECT_EQ(transition.incoming().instances()[0]->listsControls, transition.incoming().clip().lane == 1);
  EXPECT_EQ(transition.outgoing().instances()[0]->listsControls, transition.outgoing().clip().lane == 1);
}

TEST(EffectHandlers, EchoOutMixControlOnlyFromAText) {
  // Three variants of one effect: without a mix control name, with a text, and with a number. The
  // number is treated like a missing name, so just the one handler is registered.
  const Transition plain(json::array({item("AE_FXEchoOut")}));
  const Transition named(json::array({item("AE_FXEchoOut", {{"mixControlName", "fx_mix"}})}));
  const Transition number(json::array({item("AE_FXEchoOut", {{"mixControlName", 3}})}));
  EXPECT_EQ(plain.outgoing().instances()[0]->valueHandlers.size(), 1u);
  EXPECT_EQ(number.outgoing().instances()[0]->valueHandlers.size(), 1u);
  ASSERT_EQ(named.outgoing().instances()[0]->valueHandlers.size(), 2u);
  // The named control's handler comes first in the list, ahead of the one the effect has in any
  // case.
  EXPECT_EQ(named.outgoing().instances()[0]->valueHandlers[0].name, "fx_mix");
  // Past the centre the mix is fully on at 1; before it the base 0.2 is returned.
  EXPECT_EQ(handler(named.outgoing(), "fx_mix")(0.6, 0, 0.2, 16), 1);
  EXPECT_EQ(handler(named.outgoing(), "fx_mix")(0.4, 0, 0.2, 16), 0.2);
}

TEST(EffectHandlers, PlaySpeedAfterTheCentre) {
  const Transition transition(json::array({item("AE_SpinBack", {{"beats", 4}})}));
  const auto& speed = handler(transition.outgoing(), "play-speed");
  // At the centre itself the speed is still the passed value 1. Four beats of 16 are 0.25, so the
  // target -10 is reached at progress 0.75.
  EXPECT_EQ(speed(0.5, 1, 0, 16), 1);
  EXPECT_DOUBLE_EQ(speed(0.75, 1, 0, 16), -10);
  // Progress 0.625 is halfway through those four beats. The weight 0.5^0.8 is about 0.574, so the
  // speed is already past the linear midpoint, at about -5.32.
  const double w = std::pow(0.5, 0.8);
  EXPECT_DOUBLE_EQ(speed(0.625, 1, 0, 16), w * -10 + (1 - w) * 1);
}

// Sets time and value and leaves the remaining point fields at 0, so comparing whole lists also
// checks that the templates write 0 there.
model::AutomationPoint at(double time, double value) { return {time, value, 0, 0, 0}; }

TEST(CurveTemplates, FadePlacedByItsType) {
  const Transition transition(json::array({item("AE_Bass_SwapFade", {{"type", 1}, {"primaryLevel", 0.2}}),
                                           item("AE_Bass_SwapFade", {{"type", 5}, {"primaryLevel", 0.2}})}));
  const detail::AutoEffect& out = transition.outgoing();
  // Type 1: the fade reaches its level at the middle, starting beatsOfType (8) beats before.
  EXPECT_EQ(detail::fadeCurve(out, out.instances()[0]->params, 1, 16),
            (detail::PointList{at(0, 1), at(0, 1), at(8, 0.2), at(16, 0.2)}));
  // Type 5: it ends at the effect's end.
  EXPECT_EQ(detail::fadeCurve(out, out.instances()[1]->params, 1, 16),
            (detail::PointList{at(0, 1), at(8, 1), at(16, 0.2), at(16, 0.2)}));
  // The incoming side mirrors the fade, rising from 0.04 to 1. The primaryLevel of 0.2 belongs to
  // the outgoing side and does not appear here.
  const detail::AutoEffect& in = transition.incoming();
  EXPECT_EQ(detail::fadeCurve(in, in.instances()[0]->params, 1, 16),
            (detail::PointList{at(0, 0.04), at(0, 0.04), at(8, 1), at(16, 1)}));
}

TEST(CurveTemplates, SwapAndStemCurves) {
  const Transition transition(json::array({item("AE_Swap", {{"beats", 2}, {"level", -30}, {"primaryLevel", -40}}),
                                           item("AE_StemsDrums_Swap", {{"secondaryEnabled", 0}})}));
  const detail::AutoEffect& out = transition.outgoing();
  const detail::AutoEffect& in = transition.incoming();
  // Two points at the same time form a step. The outgoing side steps 2 beats before the centre, 8
  // - 2 = 6, down to primaryLevel; the incoming side steps at the centre, up from level, and
  // ignores beats.
  EXPECT_EQ(detail::swapCurve(out, out.instances()[0]->params, -3, 16),
            (detail::PointList{at(0, -3), at(6, -3), at(6, -40), at(16, -40)}));
  EXPECT_EQ(detail::swapCurve(in, in.instances()[0]->params, -3, 16),
            (detail::PointList{at(0, -30), at(8, -30), at(8, -3), at(16, -3)}));
  // A disabled incoming stem is silent for the whole effect.
  EXPECT_EQ(detail::stemsSwapCurve(in, in.instances()[1]->params, 16), (detail::PointList{at(0, 0), at(16, 0)}));
  // The outgoing stem cross-fades from its level to silence around the centre.
  const detail::PointList fade = detail::stemsSwapCurve(out, out.instances()[1]->params, 16);
  // Asserted because the points are indexed below; a shorter list would be read past its end.
  ASSERT_EQ(fade.size(), 4u);
  EXPECT_EQ(fade.front().value, 1);
  EXPECT_EQ(fade.back().value, 0);
  EXPECT_EQ(fade[1].time, 8);
  EXPECT_EQ(fade[2].time, 8);
}

TEST(CurveTemplates, DefaultStemCurveOfAStoredCurve) {
  const Transition transition(json::array({item("AE_StemsVocals_Manual")}), 8,
                              [](automation::testing::fixtures::ProjectRecords& records) {
                                // Stores a vocals curve on the transition's outgoing side before
                                // settling, so that side starts from stored points and the
                                // incoming side has none.
                                json& record = records.record(model::Table::autoEffects, "t1");
                                record["transitionType"] = "HeaderStems";
                                record["primaryAutomation"] = json::array({"sv"});
                                records.record(model::Table::automations, "sv") = {
                                    {"controlName", "virtual-stems-vocals"},
                                    {"points", json::array({{{"time", 2}, {"value", 0.5}}, {{"time", 6}, {"value", 0.5}}})}};
                              });
  const auto* curve = transition.outgoing().automations().find("virtual-stems-vocals");
  ASSERT_NE(curve, nullptr);
  // The stored points are at 2 and 6, but the curve has to span the effect's 8 beats: a point with
  // value 1 is placed at 0, and the last one lies at 8 with its value 0.5 unchanged.
  EXPECT_EQ(*curve, (detail::PointList{at(0, 1), at(2, 0.5), at(8, 0.5)}));
  // The incoming side had no curve of its own and gets the template: silent, then in from h.
  const auto* incoming = transition.incoming().automations().find("virtual-stems-vocals");
  ASSERT_NE(incoming, nullptr);
  EXPECT_EQ(incoming->size(), 4u);
  EXPECT_EQ(incoming->back(), at(8, 1));
}

}  // namespace
