// Rack controls, curves and mappings: glides at control ticks, the curve shapes, evaluation in the
// parameter's domain, step selection with hysteresis and steps quantised to the beat grid.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "effects/rack/control/control_bank.h"
#include "effects/rack/control/mapping_set.h"

namespace tso {
namespace {

ControlSpec control(const std::string& id, int slot, float glideMs = 0.0f, float defaultValue = 0.0f) {
  ControlSpec c;
  c.id = id;
  c.slot = slot;
  c.glideMs = glideMs;
  c.defaultValue = defaultValue;
  return c;
}

// A parameter held in a cell, with a description of the given kind and range.
struct CellParam {
  std::atomic<float> cell;
  // Holds the address of the cell next to it, so the object has to stay where it was built; the
  // atomic member already rules out copying and moving.
  ParamBinding binding;
  CellParam(ParamKind kind, float min, float max, float value) : cell(value) {
    binding.spec = ParamSpec{"p", "P", "", kind, min, max, min, 1, {}};
    binding.cell = &cell;
  }
};

TEST(ControlBank, GlidesInEqualStepsAtTicks) {
  ControlBank controls;
  controls.assign({control("a", 0, 20.0f), control("b", 1, 0.0f)});
  controls.prepare(48000.0);
  controls.setValue(0, 1.0f);
  controls.setValue(1, 0.7f);
  EXPECT_TRUE(controls.tick());
  // 20 ms at 48000 Hz are 960 samples, which makes 30 steps at one tick per 32 samples.
  EXPECT_FLOAT_EQ(controls.glided(0), 1.0f / 30.0f);
  EXPECT_EQ(controls.glided(1), 0.7f);
  // These 28 ticks and the one above make 29, one short of the end. The 30th must land on the
  // target exactly, not just near it, and the tick after it reports that nothing moved.
  for (int i = 1; i < 29; ++i) controls.tick();
  EXPECT_LT(controls.glided(0), 1.0f);
  controls.tick();
  EXPECT_EQ(controls.glided(0), 1.0f);
  EXPECT_FALSE(controls.tick());

  // Two values between ticks glide only to the last; the current target again starts nothing.
  controls.setValue(0, 0.2f);
  controls.setValue(0, 0.4f);
  controls.tick();
  // More than the 30 ticks a glide takes, so it has certainly ended.
  for (int i = 0; i < 40; ++i) controls.tick();
  EXPECT_FLOAT_EQ(controls.glided(0), 0.4f);
  controls.setValue(0, 0.9f);
  controls.setValue(0, 0.4f);
  EXPECT_FALSE(controls.tick());

  // Slots run from 0 to 7, so 8 is refused, and so is a value that is not a number. Slot 5 has no
  // control assigned but still takes a value, clamped from 2 to 1.
  EXPECT_FALSE(controls.setValue(8, 0.5f));
  EXPECT_FALSE(controls.setValue(0, NAN));
  EXPECT_TRUE(controls.setValue(5, 2.0f));
  EXPECT_EQ(controls.value(5), 1.0f);
  EXPECT_EQ(controls.slotOf("b"), 1);
  EXPECT_EQ(controls.slotOf("z"), -1);
}

TEST(ControlBank, AssignTakesDefaultsAndLaterSlotsWin) {
  ControlBank controls;
  // Both controls claim slot 2; the later one supplies both the id and the default value.
  controls.assign({control("a", 2, 0, 0.25f), control("b", 2, 0, 0.75f)});
  EXPECT_EQ(controls.controlForSlot(2)->id, "b");
  EXPECT_EQ(controls.value(2), 0.75f);
  EXPECT_EQ(controls.controlForSlot(0), nullptr);
}

TEST(Curve, Shapes) {
  auto shaped = [](CurveKind kind, float x, float exponent = 1.0f) {
    Curve c;
    c.kind = kind;
    c.exponent = exponent;
    return c.apply(x);
  };
  // At the midpoint Exp lies below the straight line and Log above it, while the S-curve crosses
  // it exactly.
  EXPECT_NEAR(shaped(CurveKind::Exp, 0.5f), 0.1192f, 1e-4f);
  EXPECT_NEAR(shaped(CurveKind::Log, 0.5f), 0.8313f, 1e-4f);
  EXPECT_EQ(shaped(CurveKind::SCurve, 0.5f), 0.5f);
  // An exponent of 0 must not turn the curve into a constant 1; it gives the same result as 0.001.
  EXPECT_EQ(shaped(CurveKind::Pow, 0.5f, 0.0f), shaped(CurveKind::Pow, 0.5f, 0.001f));
  EXPECT_EQ(shaped(CurveKind::Lin, 1.5f), 1.0f);
  // NaN comes out as NaN and is not clamped to an end of the range.
  EXPECT_TRUE(std::isnan(shaped(CurveKind::Exp, NAN)));
  Curve table;
  table.kind = CurveKind::Table;
  // A table without points passes its input through.
  EXPECT_EQ(table.apply(0.3f), 0.3f);
  table.points = {{0.2f, 1.0f}, {0.6f, 0.5f}, {1.0f, 0.0f}};
  // Inputs before the first point hold that point's value. Between points the table is linear: 0.4
  // lies halfway from 0.2 to 0.6, so it gives the middle of 1.0 and 0.5, which is 0.75.
  EXPECT_EQ(table.apply(0.1f), 1.0f);
  EXPECT_FLOAT_EQ(table.apply(0.4f), 0.75f);
  EXPECT_EQ(table.apply(1.0f), 0.0f);
  // A zone of zero width acts as a switch at its position instead of dividing by zero.
  EXPECT_EQ(zoneNormalize(0.5f, 0.5f, 0.5f), 1.0f);
  EXPECT_EQ(zoneNormalize(0.4f, 0.5f, 0.5f), 0.0f);
  // A zone may run downwards: (0.25 - 0.5) / (0 - 0.5) is 0.5.
  EXPECT_FLOAT_EQ(zoneNormalize(0.25f, 0.5f, 0.0f), 0.5f);
}

struct MappingFixture {
  ControlBank controls;
  MappingSet mappings;
  MappingFixture() {
    controls.assign({control("a", 0), control("b", 1)});
    controls.prepare(48000.0);
    mappings.prepare(48000.0);
  }
  void prime() {
    // The ramps have to jump to the values just set before prime reads the controls, or it would
    // evaluate the old ones.
    controls.resetRamps();
    mappings.prime(controls);
  }
};

// The parameter kind decides what halfway or an amount means. Frequency moves by ratio, so half of
// the way from 100 to 400 is 200. A time's delta counts doublings, so -1 turns 100 into 50.
// Bipolar maps control 0 to -1, giving 0.5 - 0.4 = 0.1. The choice reaches 1.5 and rounds to 2.
TEST(MappingSet, EvaluatesInTheParametersDomain) {
  struct Case {
    const char* name;
    ParamKind kind;
    float min, max, base;
    MappingMode mode;
    float amount;
    bool bipolar;
    float control;
    float expected;
  } cases[] = {
      {"geometric to", ParamKind::Frequency, 20, 20000, 100, MappingMode::To, 400, false, 0.5f, 200},
      {"delta halves a time", ParamKind::Time, 1, 1000, 100, MappingMode::Delta, -1, false, 1.0f, 50},
      {"bipolar centre", ParamKind::Linear, 0, 1, 0.5f, MappingMode::Delta, 0.4f, true, 0.5f, 0.5f},
      {"bipolar bottom", ParamKind::Linear, 0, 1, 0.5f, MappingMode::Delta, 0.4f, true, 0.0f, 0.1f},
      {"choice rounds half away", ParamKind::Choice, 0, 4, 0, MappingMode::To, 3, false, 0.5f, 2},
      {"clamped to the range", ParamKind::Linear, 0, 1, 0.5f, MappingMode::Delta, 2, false, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    MappingFixture f;
    CellParam param(c.kind, c.min, c.max, c.base);
    param.binding.spec.minValue = c.min;
    const int target = f.mappings.targetFor("x.p", param.binding);
    MappingSpec m;
    m.mode = c.mode;
    m.value = c.amount;
    m.polarity = c.bipolar;
    f.mappings.addMapping(m, 0, target);
    f.controls.setValue(0, c.control);
    f.prime();
    EXPECT_NEAR(param.cell.load(), c.expected, 1e-3f) << c.name;
  }
}

TEST(MappingSet, MappingsAddBeforeTheSingleClampAndBaseStays) {
  MappingFixture f;
  CellParam param(ParamKind::Linear, 0, 1, 0.3f);
  const int target = f.mappings.targetFor("x.p", param.binding);
  // Asking again for the same address returns the same target, which is how several mappings come
  // to share one base.
  EXPECT_EQ(f.mappings.targetFor("x.p", param.binding), target);
  MappingSpec up;
  up.mode = MappingMode::Delta;
  up.value = 0.6f;
  MappingSpec down = up;
  down.value = -0.5f;
  f.mappings.addMapping(up, 0, target);
  f.mappings.addMapping(down, 1, target);
  f.controls.setValue(0, 1.0f);
  f.controls.setValue(1, 1.0f);
  f.prime();
  // 0.3 + 0.6 - 0.5 is 0.4. Clamping after each mapping could depend on their order: with the
  // negative one first, 0.3 - 0.5 would stop at 0 and the result would be 0.6.
  EXPECT_FLOAT_EQ(param.cell.load(), 0.4f);
  EXPECT_FLOAT_EQ(f.mappings.base(target), 0.3f);
  f.mappings.setBase(target, 5.0f);
  EXPECT_EQ(f.mappings.base(target), 1.0f);
  // A base that is not a number and a target index that does not exist must both leave the change
  // counter alone, so that no edit is reported.
  const std::uint32_t counter = f.mappings.changeCounter();
  f.mappings.setBase(target, NAN);
  f.mappings.setBase(7, 0.5f);
  EXPECT_EQ(f.mappings.changeCounter(), counter);
  EXPECT_EQ(f.mappings.base(target), 1.0f);
}

// A hysteresis of 0.02 on the zone [0.25, 0.75] is 0.04 in zone units.
TEST(MappingSet, StepsUseHysteresisInZoneUnits) {
  MappingFixture f;
  CellParam param(ParamKind::Linear, 0, 10, 0);
  const int target = f.mappings.targetFor("x.p", param.binding);
  MappingSpec steps;
  steps.mode = MappingMode::Steps;
  steps.stepValues = {0, 1, 2, 3};
  steps.zoneStart = 0.25f;
  steps.zoneEnd = 0.75f;
  f.mappings.addMapping(steps, 0, target);
  f.controls.setValue(0, 0.25f + 0.5f * 0.3f);  // zone 0.3: step 1
  f.prime();
  EXPECT_EQ(param.cell.load(), 1.0f);
  // With four steps the border between steps 1 and 2 lies at zone 0.5. Going up, the change comes
  // only past 0.54, so 0.551 is the first to switch; going down it comes only below 0.46, so 0.47
  // still holds step 2 and 0.459 returns to step 1.
  struct Move {
    float zone;
    float expected;
  } moves[] = {{0.51f, 1}, {0.54f, 1}, {0.551f, 2}, {0.49f, 2}, {0.47f, 2}, {0.459f, 1}};
  std::int64_t position = 0;
  for (const Move& move : moves) {
    f.controls.setValue(0, 0.25f + 0.5f * move.zone);
    f.controls.tick();
    if (f.mappings.tick(f.controls, position += 32, true)) f.mappings.applyChanged();
    EXPECT_EQ(param.cell.load(), move.expected) << move.zone;
  }
}

// Under "nextBeat" a new step waits for the clock's next beat; after a reset it applies at once.
TEST(MappingSet, QuantisedStepsWaitForTheGrid) {
  MappingFixture f;
  CellParam param(ParamKind::Linear, 0, 10, 0);
  const int target = f.mappings.targetFor("x.p", param.binding);
  MappingSpec steps;
  steps.mode = MappingMode::Steps;
  steps.stepValues = {0, 5};
  steps.change = ChangeMode::NextBeat;
  f.mappings.addMapping(steps, 0, target);
  f.controls.setValue(0, 1.0f);
  f.prime();
  EXPECT_EQ(param.cell.load(), 5.0f) << "reset applies the step without waiting";

  Transport transport;
  transport.bpm = 120.0;
  // 0.8 of a beat remains before beat 4, and 0.8 * 24000 is 19200 samples.
  transport.beatPosition = 3.2;
  transport.isPlaying = true;
  f.mappings.modulators().syncTransport(0, transport);  // 24000 samples per beat: beat 4 at 19200
  f.controls.setValue(0, 0.0f);
  f.controls.tick();
  // 19200 is a multiple of 32, so one tick falls exactly on the beat. Only the first tick passes
  // true as its last argument, so the waiting step has to be released by a later tick that passes
  // false.
  for (std::int64_t position = 0; position <= 19200; position += 32) {
    if (f.mappings.tick(f.controls, position, position == 0)) f.mappings.applyChanged();
    ASSERT_EQ(param.cell.load(), position < 19200 ? 5.0f : 0.0f) << position;
  }
  EXPECT_FALSE(f.mappings.hasPendingStep());
}

}  // namespace
}  // namespace tso
