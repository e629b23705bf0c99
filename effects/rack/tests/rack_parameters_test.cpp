// Addressing a rack's parameters by "<nodeId>.<param>": bindings, setting and reading with their
// errors, mapped destinations and the meters.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "effects/modules/module_registry.h"
#include "effects/rack/graph/module_node.h"
#include "effects/rack/graph/split_node.h"
#include "effects/rack/rack.h"

namespace tso {
namespace {

// Builds a trim followed by a two-band split, plus one control and one LFO, neither of them mapped
// to anything yet. The rack comes back unprepared, so a test that processes audio has to call
// prepare itself.
std::unique_ptr<Rack> smallRack() {
  auto rack = Rack::create();
  rack->root().addChild(std::make_unique<ModuleNode>("trim", createModule("tso.trim")));
  auto split = std::make_unique<SplitNode>("split");
  split->addBand(std::make_unique<BranchNode>("low", true));
  split->addBand(std::make_unique<BranchNode>("high", true));
  rack->root().addChild(std::move(split));
  ControlSpec amount;
  amount.id = "amount";
  // The slot, not the position in the assigned list, is the index the tests pass to setControl,
  // value and addMapping: the only control answers to 3.
  amount.slot = 3;
  amount.glideMs = 0.0f;
  rack->controls().assign({amount});
  ModulatorSpec lfo;
  lfo.id = "lfo";
  lfo.kind = ModulatorKind::Lfo;
  rack->mappings().modulators().build({lfo}, rack->controls());
  return rack;
}

// Out-of-range values are accepted and clamped, not refused: trim.level -200 is stored as -60 and
// lfo.hz 100 as 20. Nothing is prepared or processed here, so each write must be readable at once.
TEST(RackParameters, SetsThroughEveryKindOfBinding) {
  auto rack = smallRack();
  struct Case {
    const char* node;
    const char* name;
    float value;
    float stored;
  } cases[] = {
      {"rack", "wet", 2.0f, 1.0f},
      {"rack", "outputDb", -100.0f, -60.0f},
      {"trim", "wet", 0.25f, 0.25f},
      {"trim", "level", -200.0f, -60.0f},
      {"split", "split1", 5.0f, 30.0f},
      {"low", "pan", -3.0f, -1.0f},
      {"lfo", "hz", 100.0f, 20.0f},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_TRUE(rack->setParameter(c.node, c.name, c.value, &error)) << c.node << "." << c.name << " " << error;
    const ParamReading reading = rack->getParameter(c.node, c.name);
    EXPECT_TRUE(reading.valid);
    EXPECT_FALSE(reading.isMappingTarget);
    EXPECT_EQ(reading.live, c.stored) << c.node << "." << c.name;
    EXPECT_EQ(reading.value, c.stored);
  }
  // Reads the first two cases back through the rack's own getters, which shows that the "rack"
  // bindings reach the state the rack itself uses.
  EXPECT_EQ(rack->wet(), 1.0f);
  EXPECT_EQ(rack->outputDb(), -60.0f);
}

// Two bands share one crossover, so split1 exists and split2 is refused. Non-finite values are
// refused too, where finite ones out of range would be clamped.
TEST(RackParameters, RefusalsNameTheNodeAndParameter) {
  auto rack = smallRack();
  struct Case {
    const char* node;
    const char* name;
    float value;
    const char* error;
  } cases[] = {
      {"rack", "mixLaw", 1.0f, "node 'rack' has no parameter 'mixLaw'"},
      {"trim", "cutoff", 1.0f, "node 'trim' has no parameter 'cutoff'"},
      {"split", "split2", 1.0f, "node 'split' has no parameter 'split2'"},
      {"", "wet", 1.0f, "unknown node ''"},
      {"nope", "wet", 1.0f, "unknown node 'nope'"},
      {"trim", "level", NAN, "value must be a finite number"},
      {"trim", "level", INFINITY, "value must be a finite number"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(rack->setParameter(c.node, c.name, c.value, &error));
    EXPECT_EQ(error, c.error);
    // The error pointer is optional; a refusal without one must still return false.
    EXPECT_FALSE(rack->setParameter(c.node, c.name, c.value)) << "no place for the text";
  }
  EXPECT_FALSE(rack->getParameter("nope", "wet").valid);
  EXPECT_FALSE(rack->findParam("trim", "split1").has_value());
  EXPECT_TRUE(rack->setControlById("amount", 0.5f));
  EXPECT_EQ(rack->controls().value(3), 0.5f);
  EXPECT_FALSE(rack->setControlById("volume", 0.5f));
}

// A mapped destination keeps the client's value as its base; what is heard changes at the next tick.
TEST(RackParameters, MappedDestinationsTakeABase) {
  auto rack = smallRack();
  // Registering the target is what turns trim.level into a mapped destination; the returned index
  // ties the mapping to it.
  const int target = rack->mappings().targetFor("trim.level", *rack->findParam("trim", "level"));
  MappingSpec delta;
  delta.mode = MappingMode::Delta;
  delta.value = -10.0f;
  rack->mappings().addMapping(delta, 3, target);
  // At control 1 the delta adds its full -10 to the base of 0. The live value is already -10 after
  // prepare, before any audio runs.
  rack->setControl(3, 1.0f);
  rack->prepare(48000.0, 512);
  EXPECT_EQ(rack->getParameter("trim", "level").live, -10.0f);
  EXPECT_TRUE(rack->setParameter("trim", "level", -3.0f));
  ParamReading reading = rack->getParameter("trim", "level");
  EXPECT_TRUE(reading.isMappingTarget);
  EXPECT_EQ(reading.value, -3.0f);
  EXPECT_EQ(reading.live, -10.0f) << "not before the next control tick";
  // Ticks fall on multiples of 32, so 33 frames cover positions 0 to 32 and are sure to include
  // the second tick. The live level then becomes -3 + -10 = -13.
  std::vector<float> left(33, 0.0f), right(33, 0.0f);
  float* channels[2] = {left.data(), right.data()};
  rack->process(channels, 2, 33, Transport{});
  EXPECT_EQ(rack->getParameter("trim", "level").live, -13.0f);
}

TEST(RackParameters, MetersReportPeaksSinceTheLastRead) {
  auto rack = smallRack();
  rack->prepare(48000.0, 512);
  std::vector<float> left(256, 0.5f), right(256, -0.25f);
  float* channels[2] = {left.data(), right.data()};
  rack->process(channels, 2, 256, Transport{});
  const std::vector<MeterEntry> first = rack->collectMeters();
  // One entry each for the trim, the split and its two branches, a parent ahead of its children;
  // the root has none.
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0].nodeId, "trim");
  EXPECT_EQ(first[1].nodeId, "split");
  EXPECT_EQ(first[2].nodeId, "low");
  EXPECT_GT(first[0].peak0, 0.4f);
  // The right input is -0.25, so a peak above 0.2 shows that meters take magnitudes and keep the
  // channels apart.
  EXPECT_GT(first[0].peak1, 0.2f);
  // No audio runs between the two reads, so zeros here mean that collecting also clears the peaks.
  for (const MeterEntry& entry : rack->collectMeters()) {
    EXPECT_EQ(entry.peak0, 0.0f);
    EXPECT_EQ(entry.peak1, 0.0f);
  }
  EXPECT_EQ(rack->findNode(""), nullptr);
}

}  // namespace
}  // namespace tso
