// AutoEffect: the chain of instances over an entry, its own curves and their preparation.
#include "engine/automation/kinds/auto_effect.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/automation/evaluator/control_catalogue.h"
#include "engine/automation/tests/mix_fixture.h"
#include "engine/model/store/table.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/effects/effect_entry.h"
#include "engine/timeline/mix/mix_timeline.h"

namespace automation = tessaro::audio_engine::automation;
namespace detail = automation::detail;
namespace model = tessaro::audio_engine::model;
namespace fixtures = automation::testing::fixtures;
using automation::testing::json;

namespace {

// Without params the item carries an empty object, so its instance runs on the defaults of the
// kind's field table.
json item(const std::string& name, const json& params = json::object()) { return fixtures::effectItem(name, params); }

// An automations record listed in the effect record's primary or secondary automation.
void addEffectAutomation(fixtures::ProjectRecords& records, model::Table table, const std::string& effectKey,
                         const std::string& list, const std::string& key, const std::string& control,
                         const std::vector<std::pair<double, double>>& points) {
  // Each pair becomes an object with time and value; points keep the order given, including two
  // points at the same time, which form a jump.
  json values = json::array();
  for (const auto& [time, value] : points) values.push_back({{"time", time}, {"value", value}});
  records.record(model::Table::automations, key) = {{"controlName", control}, {"points", values}};
  // Appends to the list, so the order of calls is the order of the records in it. That order
  // matters when two records name the same control.
  records.record(table, effectKey)[list].push_back(key);
}

// Members are declared in order of dependence. Destruction runs in reverse, so the effect goes
// before the curves, the catalogue and the mix it was built from.
struct Built {
  automation::testing::SettledMix mix;
  std::unique_ptr<automation::ControlCatalogue> catalogue;
  automation::AutomationCurvesMap curves;
  std::unique_ptr<detail::AutoEffect> effect;
};

// Settles the records into a mix and builds the effect on one side of it. The pieces are filled in
// place on the heap, so their addresses stay the same when the result is returned.
std::unique_ptr<Built> build(const fixtures::ProjectRecords& records, const std::string& effectKey, bool ownSide) {
  auto built = std::make_unique<Built>();
  built->mix = automation::testing::settle(records);
  built->catalogue = std::make_unique<automation::ControlCatalogue>(model::controlRegistry(), *built->mix.project, nullptr);
  // The same effect key has an outgoing and an incoming entry; ownSide true picks the outgoing
  // one.
  const auto& entry = built->mix.entry(effectKey, ownSide);
  // The curves are resolved against the catalogue, so the catalogue must exist before this step.
  built->curves = automation::AutomationCurvesMap::of(entry.clip->mixData().resolvedAutomations, *built->catalogue);
  built->effect = std::make_unique<detail::AutoEffect>(entry, built->curves, *built->catalogue);
  return built;
}

// The name must be in the catalogue, because the result is dereferenced without a check.
const automation::ControlEntry& control(const Built& built, const std::string& name) {
  return *built.catalogue->findByName(name);
}

// The clip beat at which the effect starts on the incoming side.
double incomingStart(const detail::AutoEffect& effect) {
  return effect.clip().cueBeat(0) + effect.entry().record->effectOffset;
}

// On the incoming side progress counts down over the 16 beats of the transition: four beats in, it
// is 1 - 4/16 = 0.75.
TEST(AutoEffect, IncomingProgressRunsFromOneToZero) {
  const auto built = build(automation::testing::twoTracks(json::array({item("AE_FadeIn", {{"level", -20}})})), "t1", false);
  const detail::AutoEffect& effect = *built->effect;
  const double start = incomingStart(effect);
  EXPECT_EQ(effect.progress(start), 1);
  EXPECT_EQ(effect.progress(start + 16), 0);
  EXPECT_EQ(effect.progress(start + 4), 0.75);
  const automation::ControlEntry& volume = control(*built, "volume");
  // At the effect's start the handler runs (0 < 1 <= 1); at its end it does not.
  EXPECT_EQ(effect.apply(volume, start, 3), -20);
  // At progress 0 the fade no longer acts, so the 3 passed in comes back unchanged.
  EXPECT_EQ(effect.apply(volume, start + 16, 3), 3);
}

// The outgoing side is needed here because the echo kind is entered as ownSideOnly. With a length
// of 0 the fade-out has no beat to act on, so the volume comes back as given both before and
// after.
TEST(AutoEffect, ZeroDurationRunsOnlyTheEchoDelay) {
  const auto built = build(automation::testing::twoTracks(json::array({item("AE_EchoTransitionWithVSTSupport"),
                                                                       item("AE_FadeOut")}),
                                                          0),
                           "t1", true);
  const detail::AutoEffect& effect = *built->effect;
  const automation::ControlEntry& volume = control(*built, "volume");
  EXPECT_EQ(effect.apply(volume, -5, 2), 2);
  EXPECT_EQ(effect.apply(volume, 5, 2), 2);
  const automation::ControlEntry* delay = built->catalogue->findByName("transition_effect_delay_time");
  ASSERT_NE(delay, nullptr);
  // Before the effect the progress is minus infinity, which the echo's delay time still takes.
  EXPECT_DOUBLE_EQ(effect.apply(*delay, -5, 0), 0.25);
}

// The 7 passed in shows which path ran: inside the effect the curve replaces it, and one beat
// before the start it comes back untouched.
TEST(AutoEffect, SwapCurvePlaysWhileTheEffectRuns) {
  const auto built = build(automation::testing::twoTracks(json::array({item("AE_Swap", {{"level", -40}})})), "t1", false);
  const detail::AutoEffect& effect = *built->effect;
  const automation::ControlEntry& volume = control(*built, "volume");
  const double start = incomingStart(effect);
  // The incoming curve holds the level until the swap point (beat 8), then the base (0 dB).
  EXPECT_EQ(effect.apply(volume, start + 4, 7), -40);
  EXPECT_EQ(effect.apply(volume, start + 12, 7), 0);
  EXPECT_EQ(effect.apply(volume, start - 1, 7), 7);
}

// Kinds are found bytewise, so "ae_fadeout" matches nothing. A repeated name is not merged: two
// fade-outs plus AE_CueStart and AE_ScratchIn make four instances.
TEST(AutoEffect, ItemsBecomeInstancesInOrder) {
  const auto built = build(automation::testing::twoTracks(json::array(
                               {item("AE_FadeOut"), item("ae_fadeout"), item("AE_FadeOut"), item("AE_CueStart"),
                                item("AE_ScratchIn", {{"scratchProfile", "professional"}})})),
                           "t1", false);
  // The two fade-outs and the incoming kinds; the misspelt name is ignored.
  ASSERT_EQ(built->effect->instances().size(), 4u);
  EXPECT_TRUE(built->effect->professionalScratch());
  // Both kinds are entered as otherSideOnly, so the outgoing entry of the same transition gets no
  // instance from them.
  const auto outgoing = build(automation::testing::twoTracks(json::array({item("AE_ScratchIn"), item("AE_CueStart")})),
                              "t1", true);
  EXPECT_TRUE(outgoing->effect->instances().empty());
  EXPECT_FALSE(outgoing->effect->professionalScratch());
}

// primaryEnabled 0 turns off the outgoing vocals only; secondaryEnabled is left out and keeps its
// default of 1, so the incoming side still follows its curve.
TEST(AutoEffect, ManualStemsFollowTheirCurvesAndTheEnabledFlags) {
  fixtures::ProjectRecords records =
      automation::testing::twoTracks(json::array({item("AE_StemsVocals_Manual", {{"primaryEnabled", 0}})}));
  records.record(model::Table::autoEffects, "t1")["transitionType"] = "HeaderStems";
  const auto outgoing = build(records, "t1", true);
  const auto incoming = build(records, "t1", false);
  const automation::ControlEntry& on = control(*outgoing, "virtual-stems-on");
  const automation::ControlEntry& vocals = control(*outgoing, "virtual-stems-vocals");
  const detail::AutoEffect& out = *outgoing->effect;
  // The outgoing side is measured from cue 1, where this effect starts on that clip.
  const double end = out.clip().cueBeat(1);
  EXPECT_EQ(out.apply(on, end, 0.5), 1);
  // Beat 16 still belongs to the effect, unlike the end of the incoming fade above; only at beat
  // 17 does the passed value return.
  EXPECT_EQ(out.apply(on, end + 16, 0.5), 1);
  EXPECT_EQ(out.apply(on, end + 17, 0.5), 0.5);
  EXPECT_EQ(out.apply(vocals, end + 4, 0.5), 0);
  // Both sides of a stems transition get default curves for their stems.
  EXPECT_NE(out.automations().find("virtual-stems-vocals"), nullptr);
  EXPECT_NE(incoming->effect->automations().find("virtual-stems-vocals"), nullptr);
  const detail::AutoEffect& in = *incoming->effect;
  // Compares with followAutomation at the same beat, so the check does not depend on the shape of
  // the default curve.
  EXPECT_EQ(in.apply(vocals, incomingStart(in) + 8, 0.5), in.followAutomation(vocals, incomingStart(in) + 8, 0.5));
}

// The effect is 8 beats long while its volume curve ends at beat 4. Both points at beat 4 move to
// beat 8, which keeps the jump from -10 to -12, and the point at 0 stays.
TEST(AutoEffect, TrackEffectOwnCurvesReachTheEnd) {
  fixtures::ProjectRecords records = automation::testing::twoTracks(json::array());
  records.addTrackEffect("e1", "m1", 4, 8, json::array());
  addEffectAutomation(records, model::Table::trackEffects, "e1", "primaryAutomation", "x1", "volume",
                      {{0, 0}, {4, -10}, {4, -12}});
  // A second record for volume, to be ignored: the expected curve contains no -30.
  addEffectAutomation(records, model::Table::trackEffects, "e1", "primaryAutomation", "x2", "volume", {{0, -30}});
  addEffectAutomation(records, model::Table::trackEffects, "e1", "primaryAutomation", "x3", "eq-low", {{0, 1}});
  const auto built = build(records, "e1", true);
  const automation::AutomationCurvesMap& curves = built->effect->automations();
  ASSERT_NE(curves.find("volume"), nullptr);
  // The first record of a control counts; its trailing points move to the effect's end.
  const std::vector<model::AutomationPoint> extended{{0, 0}, {8, -10}, {8, -12}};
  EXPECT_EQ(*curves.find("volume"), extended);
  // A single point is left as it is.
  EXPECT_EQ(curves.find("eq-low")->size(), 1u);
  // Names come in the order of their first record, and volume appears once despite its two
  // records.
  EXPECT_EQ(curves.names(), (std::vector<std::string>{"volume", "eq-low"}));
}

}  // namespace
