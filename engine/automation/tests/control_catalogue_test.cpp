/*
 * Checks how the catalogue numbers and finds controls. It starts from the registry rows, and
 * resolving a name such as "fx1/cutoff" adds entries on demand for multi-effect or plug-in
 * parameters. Added controls draw numbers from a low range starting at 1024 or a high range
 * starting at 16384, and numbers handed over from an earlier catalogue stay reserved for their
 * names. The later tests cover lanes and what happens when the low range runs out.
 */
#include "engine/automation/evaluator/control_catalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace automation = tessaro::audio_engine::automation;
namespace model = tessaro::audio_engine::model;
using automation::ControlCatalogue;
using automation::ControlEntry;

namespace {

// The name is copied into entry.name before it is moved into controlName; the other order would
// leave entry.name with a moved-from string.
ControlEntry dynamicEntry(std::string name, std::int32_t number, std::string group = "other") {
  ControlEntry entry;
  entry.name = name;
  entry.controlName = std::move(name);
  entry.group = std::move(group);
  entry.definition = "Float";
  entry.number = number;
  return entry;
}

// The default 0.25 and minimum -1 differ from what the definitions say, so a test can tell which
// source the catalogue used.
model::MultiEffectParameter multiEffectParameter(std::string controlName, std::string definition) {
  model::MultiEffectParameter parameter;
  parameter.fromObject = true;
  parameter.hasControlName = true;
  parameter.controlName = std::move(controlName);
  parameter.definition = std::move(definition);
  parameter.group = "fx";
  parameter.defVal = 0.25;
  parameter.minVal = -1;
  return parameter;
}

// A project with one multi-effect "fx1" and one plug-in on lane 3 under the instance "inst".
void addEffects(model::Project& project) {
  model::MultiEffect effect;
  effect.id = "fx1";
  effect.name = "Filter rack";
  effect.parameters = {multiEffectParameter("cutoff", "Float:range>0..1"), multiEffectParameter("mode", "Bool:defval>true"),
                       multiEffectParameter("shape", "IntFloat:range>0..4")};
  project.multiEffectList.push_back(effect);
  model::VstEffect plugin;
  plugin.vstId = "plugin-a";
  // Puts the plug-in on lane 3 with the instance id "inst", the prefix under which its parameters
  // are resolved.
  plugin.channelList = {{3, "inst", ""}};
  model::PluginParameter gain;
  gain.name = "Gain";
  gain.controlName = "gain";
  gain.group = "vst";
  gain.definition = "Float:range>-12..12,defval>0.5";
  // Copied once gain is complete, so the two differ only in control name and definition. Its range
  // lacks the ".." part and does not parse.
  model::PluginParameter broken = gain;
  broken.controlName = "broken";
  broken.definition = "Float:range>1,defval>0.5";
  plugin.parameters = {gain, broken};
  project.vstListEffects.push_back(plugin);
}

TEST(ControlCatalogue, RegistryRowsByNameAndNumber) {
  const model::Project project;
  const ControlCatalogue catalogue(model::controlRegistry(), project, nullptr);
  // Building the catalogue adds nothing beyond the registry; parameters enter only when they are
  // resolved.
  EXPECT_EQ(catalogue.entries().size(), model::controlRegistry().controls.size());
  ASSERT_NE(catalogue.findByName("volume"), nullptr);
  EXPECT_EQ(catalogue.findByName("volume")->number, 7);
  EXPECT_EQ(catalogue.findByNumber(7)->name, "volume");
  EXPECT_EQ(catalogue.findByName("play-speed")->minimum, -2);
  EXPECT_EQ(catalogue.findByName("reverb-time")->minimum, 0);
  EXPECT_EQ(catalogue.findByName("play-speed")->defaultValue, 1);
  EXPECT_TRUE(catalogue.findByName("delay-time")->noColor);
  EXPECT_FALSE(catalogue.findByName("volume")->noColor);
  // "bpm" has two rows: the later one wins by name, the numbered one stays findable by number.
  EXPECT_EQ(catalogue.findByName("bpm")->number, -1);
  EXPECT_EQ(catalogue.findByNumber(146)->name, "bpm");
  EXPECT_EQ(catalogue.findByName("no such control"), nullptr);
  // The registry's slicer rows 1181 to 1187 take seven low numbers.
  EXPECT_EQ(catalogue.freeNumbers(false), 15360 - 7);
  EXPECT_EQ(catalogue.freeNumbers(true), 16384);
}

TEST(ControlCatalogue, DynamicControlsKeepTheirPreviousNumbers) {
  const model::Project project;
  automation::DynamicControlNumbers previous;
  previous.numbers = {{"fx1/cutoff", 20000}, {"taken", 1183}, {"high", 17000}, {"low", 1030}};
  ControlCatalogue catalogue(model::controlRegistry(), project, &previous);
  // 1183 belongs to a registry row and is not reserved; the three others are.
  EXPECT_EQ(catalogue.freeNumbers(false), 15360 - 7 - 1);
  EXPECT_EQ(catalogue.freeNumbers(true), 16384 - 2);
  // The number kept from before wins over the 1024 asked for.
  EXPECT_EQ(catalogue.add(dynamicEntry("fx1/cutoff", 1024))->number, 20000);
  EXPECT_EQ(catalogue.add(dynamicEntry("high", 17000))->number, 17000);
  // Using a reserved number does not lower the count again, as it was taken off when it was
  // reserved.
  EXPECT_EQ(catalogue.freeNumbers(true), 16384 - 2);
  // Reserved numbers are skipped by the search for a free one.
  EXPECT_EQ(catalogue.nextFreeNumber(false), 1024);
  catalogue.add(dynamicEntry("a", 1024));
  EXPECT_EQ(catalogue.nextFreeNumber(false), 1025);
  for (std::int32_t number = 1025; number < 1030; ++number) catalogue.add(dynamicEntry("n" + std::to_string(number), number));
  // 1025 to 1029 are now used and 1030 is held for "low", so the search moves on to 1031.
  EXPECT_EQ(catalogue.nextFreeNumber(false), 1031);
}

TEST(ControlCatalogue, LaterEntryOfANameWinsInTheMaps) {
  const model::Project project;
  ControlCatalogue catalogue(model::controlRegistry(), project, nullptr);
  const std::size_t before = catalogue.entries().size();
  catalogue.add(dynamicEntry("twice", 2000));
  catalogue.add(dynamicEntry("twice", 2001));
  EXPECT_EQ(catalogue.findByName("twice")->number, 2001);
  EXPECT_EQ(catalogue.entries().size(), before + 2);
  // The earlier entry is hidden by name but still owns its number.
  EXPECT_EQ(catalogue.findByNumber(2000)->name, "twice");
}

TEST(ControlCatalogue, MultiEffectParameters) {
  model::Project project;
  addEffects(project);
  ControlCatalogue catalogue(model::controlRegistry(), project, nullptr);
  const std::size_t before = catalogue.entries().size();
  EXPECT_TRUE(catalogue.resolveControl("fx1/cutoff"));
  // Resolving again succeeds without adding anything: the two new entries are the parameter and
  // fx1/8, both from the first call.
  EXPECT_TRUE(catalogue.resolveControl("fx1/cutoff"));
  EXPECT_EQ(catalogue.entries().size(), before + 2);
  const ControlEntry* cutoff = catalogue.findByName("fx1/cutoff");
  ASSERT_NE(cutoff, nullptr);
  EXPECT_EQ(cutoff->number, 1024);
  // The parameter's own default and minimum win over its definition, whose range starts at 0.
  EXPECT_EQ(cutoff->defaultValue, 0.25);
  EXPECT_EQ(cutoff->minimum, -1);
  EXPECT_EQ(catalogue.findByName("fx1/8")->number, 1025);
  EXPECT_EQ(catalogue.findByName("fx1/8")->definition, "Float");

  // A parameter that is no float gets a high number and a float twin.
  EXPECT_TRUE(catalogue.resolveControl("fx1/mode"));
  const ControlEntry* mode = catalogue.findByName("fx1/mode");
  const ControlEntry* twin = catalogue.findByName("fx1/mode-internal");
  ASSERT_NE(mode, nullptr);
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(mode->number, 16384);
  // 1024 and 1025 went to cutoff and fx1/8, so the twin takes the next low number.
  EXPECT_EQ(twin->number, 1026);
  EXPECT_EQ(twin->definition, "Float");
  // The way back from a twin's number to the control it stands for; a number that is not a twin's,
  // such as 1024, gives null.
  const auto* source = catalogue.internalTwinOf(1026);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->name, "fx1/mode");
  EXPECT_EQ(source->number, 16384);
  EXPECT_EQ(catalogue.internalTwinOf(1024), nullptr);
  // "Float" after the first character does not make a float.
  EXPECT_TRUE(catalogue.resolveControl("fx1/shape"));
  // "IntFloat" contains "Float" but does not start with it, so the control is numbered in the high
  // range.
  EXPECT_GE(catalogue.findByName("fx1/shape")->number, ControlCatalogue::kHighFirst);

  // Three ways to fail: a parameter the effect lacks, an effect the project lacks, and a name
  // without a slash.
  EXPECT_FALSE(catalogue.resolveControl("fx1/missing"));
  EXPECT_FALSE(catalogue.resolveControl("fx2/cutoff"));
  EXPECT_FALSE(catalogue.resolveControl("nothing"));
}

// Resolving one plug-in parameter also adds the instance's tessaro-enabled control. Here the
// default 0.5 and the minimum -12 come from the definition text.
TEST(ControlCatalogue, PluginParametersByInstance) {
  model::Project project;
  addEffects(project);
  ControlCatalogue catalogue(model::controlRegistry(), project, nullptr);
  const std::size_t before = catalogue.entries().size();
  EXPECT_TRUE(catalogue.resolveControl("inst/gain"));
  const ControlEntry* gain = catalogue.findByName("inst/gain");
  const ControlEntry* enabled = catalogue.findByName("inst/tessaro-enabled");
  ASSERT_NE(gain, nullptr);
  ASSERT_NE(enabled, nullptr);
  EXPECT_EQ(gain->defaultValue, 0.5);
  EXPECT_EQ(gain->minimum, -12);
  EXPECT_EQ(enabled->controlName, "tessaro-enabled");
  EXPECT_EQ(enabled->group, "vst");
  // A definition that does not parse gives 0 and 0.
  EXPECT_TRUE(catalogue.resolveControl("inst/broken"));
  EXPECT_EQ(catalogue.findByName("inst/broken")->defaultValue, 0);
  // Marks entries from this index on, so registry rows such as volume stay unmarked. The
  // tessaro-enabled control is left out although it lies in the marked part.
  catalogue.markHeldBackFrom(before);
  EXPECT_TRUE(catalogue.findByName("inst/gain")->heldBack);
  EXPECT_FALSE(catalogue.findByName("inst/tessaro-enabled")->heldBack);
  EXPECT_FALSE(catalogue.findByName("volume")->heldBack);
}

TEST(ControlCatalogue, LaneEffectParametersOnlyOnTheirLane) {
  model::Project project;
  addEffects(project);
  ControlCatalogue catalogue(model::controlRegistry(), project, nullptr);
  // Plug-in and lane must both match: lane 2 fails for plugin-a, and so does another plug-in on
  // lane 3. Neither call adds an entry.
  catalogue.registerLaneEffectParam("slot/gain", "slot", "plugin-a", project.vstListEffects, 2);
  EXPECT_EQ(catalogue.findByName("slot/gain"), nullptr);
  catalogue.registerLaneEffectParam("slot/gain", "slot", "other-plugin", project.vstListEffects, 3);
  EXPECT_EQ(catalogue.findByName("slot/gain"), nullptr);
  catalogue.registerLaneEffectParam("slot/gain", "slot", "plugin-a", project.vstListEffects, 3);
  EXPECT_NE(catalogue.findByName("slot/gain"), nullptr);
  EXPECT_NE(catalogue.findByName("slot/tessaro-enabled"), nullptr);
  catalogue.addFxNodeControl("node");
  // Adding the same node twice must do no harm; the control is still found afterwards.
  catalogue.addFxNodeControl("node");
  EXPECT_NE(catalogue.findByName("node/8"), nullptr);
}

// A project naming more parameters than the ranges hold: a registration that cannot get every
// number it needs adds nothing, instead of numbering controls -1.
TEST(ControlCatalogue, FullRangesRefuseRegistrations) {
  model::Project project;
  addEffects(project);
  ControlCatalogue catalogue(model::controlRegistry(), project, nullptr);
  // Fills the low range until two numbers are left, stepping over those that already have an
  // entry, such as the registry rows 1181 to 1187.
  for (std::int32_t number = ControlCatalogue::kLowFirst; catalogue.freeNumbers(false) > 2; ++number) {
    if (catalogue.findByNumber(number) == nullptr) catalogue.add(dynamicEntry("filler" + std::to_string(number), number));
  }
  const std::size_t before = catalogue.entries().size();
  // The float parameter needs two numbers (itself and fx1/8): they fit.
  EXPECT_TRUE(catalogue.resolveControl("fx1/cutoff"));
  EXPECT_EQ(catalogue.entries().size(), before + 2);
  EXPECT_EQ(catalogue.freeNumbers(false), 0);
  // -1 means that no number is free, so callers must check for it before numbering a control.
  EXPECT_EQ(catalogue.nextFreeNumber(false), -1);
  // Its twin would need a low number.
  EXPECT_FALSE(catalogue.resolveControl("fx1/mode"));
  // A plug-in parameter needs a number for itself and one for tessaro-enabled.
  EXPECT_FALSE(catalogue.resolveControl("inst/gain"));
  catalogue.registerLaneEffectParam("slot/gain", "slot", "plugin-a", project.vstListEffects, 3);
  catalogue.addFxNodeControl("node");
  // The refused calls left no partial entries, not even the high-numbered half of fx1/mode.
  EXPECT_EQ(catalogue.entries().size(), before + 2);
  // Starts after the registry rows, because one of them, the later bpm row, has the number -1 by
  // design.
  for (std::size_t i = model::controlRegistry().controls.size(); i < catalogue.entries().size(); ++i) {
    EXPECT_NE(catalogue.entries()[i].number, -1) << catalogue.entries()[i].name;
  }
}

}  // namespace
