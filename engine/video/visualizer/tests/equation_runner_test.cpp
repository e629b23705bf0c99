/*
 * Checks how the equation runner starts a preset's variables, runs its frame equations and decides
 * what survives to the next frame. Constructing a runner applies base values, draws the random
 * seeds, runs the init programs of waves and shapes and already evaluates the frame equations
 * once. Each runFrame call then takes new globals and leaves its results in the runner's frame
 * object, where the tests read them by name through the preset's slots. Wave and shape results are
 * kept in lists with the preset's own indices.
 */
#include "engine/video/visualizer/preset/equation_runner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/core/math/js_number_conversions.h"
#include "engine/video/presets/next_random.h"
#include "engine/video/visualizer/preset/default_preset.h"
#include "engine/video/presets/preset_loader.h"

namespace bc = tessaro::audio_engine::video::bc;

namespace {

// The runner is given the address of randomState, and members are destroyed in reverse order, so
// the state and the preset are declared first and outlive it.
struct RunnerFixture {
  std::uint32_t randomState = 7;
  std::shared_ptr<bc::Preset> preset;
  std::unique_ptr<bc::EquationRunner> runner;

  explicit RunnerFixture(const std::string& json) {
    std::string error;
    auto loaded = bc::parsePreset(json, error);
    EXPECT_TRUE(loaded) << error;
    preset = std::move(loaded);
    preset->name = "test";
    // globals looks its slots up in the preset, so the preset has to be in place before this line.
    runner = std::make_unique<bc::EquationRunner>(preset, globals(0), sizes(), &randomState);
  }
  static bc::EquationSizes sizes() {
    return {.pixelsx = 1280, .pixelsy = 720, .meshx = 48, .meshy = 36, .aspectx = 1, .aspecty = 0.5625};
  }
  // Sets just frame, time and bass; other globals, such as treb, stay undefined, which one test
  // relies on. Time assumes 30 frames a second, so frame 3 is at 0.1 s.
  bc::Object globals(double frame) {
    bc::Object object;
    object.set(slot("frame"), frame);
    object.set(slot("time"), frame / 30);
    object.set(slot("bass"), 1);
    return object;
  }
  std::int32_t slot(const char* name) { return preset->variables.slotOf(name); }
  double frameValue(const char* name) { return runner->frame.get(slot(name)); }
};

TEST(VisualizerEquationRunner, QVariablesRestartAtTheirInitValues) {
  // Each frame starts again from the init value 5, so the result is 6 every time and not 6, 7, 8.
  RunnerFixture fixture(R"({"init_eqs_str": "a.q1 = 5;", "frame_eqs_str": "a.q1 = a.q1 + 1;"})");
  for (int frame = 1; frame <= 3; ++frame) {
    fixture.runner->runFrame(fixture.globals(frame));
    EXPECT_EQ(fixture.frameValue("q1"), 6);
    EXPECT_EQ(fixture.runner->qAfterFrame.get(fixture.slot("q1")), 6);
  }
}

TEST(VisualizerEquationRunner, InventedVariablesCarryOver) {
  RunnerFixture fixture(R"({"frame_eqs_str": "a.counter = a.counter + 1;"})");
  // The run at construction adds 1 to an undefined value, which gives NaN. That NaN is not carried
  // on: the first runFrame counts from 0 and gives 1.
  EXPECT_TRUE(std::isnan(fixture.frameValue("counter")));
  for (int frame = 1; frame <= 3; ++frame) {
    fixture.runner->runFrame(fixture.globals(frame));
    EXPECT_EQ(fixture.frameValue("counter"), frame);
  }
}

TEST(VisualizerEquationRunner, BuffersPersistUntilANewRunner) {
  const std::string json =
      R"({"frame_eqs_str": "a.megabuf[0] += 1; a.gmegabuf[2] += 10; a.m = a.megabuf[0]; a.g = a.gmegabuf[2];"})";
  RunnerFixture fixture(json);
  // No runFrame has been called yet, so this 1 comes from the run at construction. Two more runs
  // make 3 in megabuf and 3 x 10 = 30 in gmegabuf.
  EXPECT_EQ(fixture.frameValue("m"), 1);
  fixture.runner->runFrame(fixture.globals(1));
  fixture.runner->runFrame(fixture.globals(2));
  EXPECT_EQ(fixture.frameValue("m"), 3);
  EXPECT_EQ(fixture.frameValue("g"), 30);
  RunnerFixture fresh(json);
  EXPECT_EQ(fresh.frameValue("m"), 1);
}

TEST(VisualizerEquationRunner, GlobalsAndSizes) {
  RunnerFixture fixture(
      R"({"frame_eqs_str": "a.ax = a.aspectx; a.ay = a.aspecty; a.px = a.pixelsx; a.mx = a.meshx; a.t = a.time;)"
      R"( a.tr = a.treb; a.zoomed = a.zoom;"})");
  EXPECT_EQ(fixture.frameValue("ax"), 1);
  // Equations see the inverse of the aspect that was handed in: 1 / 0.5625 is about 1.78.
  EXPECT_EQ(fixture.frameValue("ay"), 1 / 0.5625);
  EXPECT_EQ(fixture.frameValue("px"), 1280);
  EXPECT_EQ(fixture.frameValue("mx"), 48);
  EXPECT_TRUE(std::isnan(fixture.frameValue("tr")));  // the construction globals had no treb
  EXPECT_EQ(fixture.frameValue("zoomed"), 1);         // base value
  fixture.runner->runFrame(fixture.globals(3));
  EXPECT_EQ(fixture.frameValue("t"), 0.1);
}

TEST(VisualizerEquationRunner, RegValuesFlowIntoLaterWavesAndShapes) {
  RunnerFixture fixture(R"({
    "waves": [
      {"baseVals": {"enabled": 1, "samples": 100}, "init_eqs_str": "a.reg00 = 2; a.samples = 7; a.t1 = 4; a.mine = 1;"},
      {"baseVals": {"enabled": 0}},
      {"baseVals": {"enabled": 1}, "init_eqs_str": "a.seen = a.reg00;"}
    ],
    "shapes": [{"baseVals": {"enabled": 1}, "init_eqs_str": "a.seen = a.reg00 + 1;"}]
  })");
  const auto& runner = *fixture.runner;
  ASSERT_EQ(runner.waveInit.size(), 3u);
  ASSERT_EQ(runner.waveUserSlots.size(), 3u);
  // A disabled wave keeps an empty entry, so index 2 still means the third wave of the preset.
  EXPECT_EQ(runner.waveInit[1].size(), 0u);
  EXPECT_TRUE(runner.waveUserSlots[1].empty());
  EXPECT_EQ(runner.waveInit[0].get(fixture.slot("samples")), 100);  // base values are set back
  EXPECT_EQ(runner.waveT[0].get(fixture.slot("t1")), 4);
  // Of the four variables the init text sets, only mine is invented by the preset; reg00, samples
  // and t1 have places of their own.
  EXPECT_EQ(runner.waveUserSlots[0], std::vector<std::int32_t>{fixture.slot("mine")});
  EXPECT_EQ(runner.waveUser[0].get(fixture.slot("mine")), 1);
  // reg00 is 2 from wave 0. Wave 2 reads that 2, and the shape, which runs after the waves, gets 2
  // + 1 = 3.
  EXPECT_EQ(runner.waveInit[2].get(fixture.slot("seen")), 2);
  EXPECT_EQ(runner.shapeInit[0].get(fixture.slot("seen")), 3);
  EXPECT_EQ(runner.regValues.get(fixture.slot("reg00")), 2);
}

TEST(VisualizerEquationRunner, RandomDrawsAtConstruction) {
  RunnerFixture fixture("{}");
  // Repeats the runner's draws from the same seed. The order matters, hue seeds first and then the
  // preset's values, and each is rounded to a 32-bit float.
  std::uint32_t state = 7;
  for (const auto seed : fixture.runner->hueSeeds)
    EXPECT_EQ(seed, tessaro::audio_engine::jsmath::fround(bc::nextRandom(state)));
  for (const auto seed : fixture.runner->randPreset)
    EXPECT_EQ(seed, tessaro::audio_engine::jsmath::fround(bc::nextRandom(state)));
  // Equal states show that construction drew nothing beyond these values.
  EXPECT_EQ(fixture.randomState, state);
}

TEST(VisualizerEquationRunner, BuiltInPresetSkipsItsInitProgram) {
  std::uint32_t state = 0;
  std::shared_ptr<bc::Preset> blank = bc::makeDefaultPreset();
  // Only the two globals this test needs are set, and runFrame is never called, so the values
  // below come from construction.
  bc::Object globals;
  globals.set(blank->variables.slotOf("treb_att"), 1);
  globals.set(blank->variables.slotOf("bass_att"), 1);
  bc::EquationRunner runner(blank, globals, RunnerFixture::sizes(), &state);
  EXPECT_DOUBLE_EQ(runner.frame.get(blank->variables.slotOf("zoom")), 1.03);
  EXPECT_DOUBLE_EQ(runner.frame.get(blank->variables.slotOf("warp")), 0.4);
  EXPECT_TRUE(runner.hasPixelEquations);
  EXPECT_EQ(runner.runContext.presetName, "blank");
}

TEST(VisualizerEquationRunner, LoopLimitFailuresKeepThePreviousFrame) {
  // n is NaN at construction, so the comparison is false and the loop is not entered. It is 1 and
  // 2 in the first two frames, and in the third it reaches 3 and the loop never ends.
  RunnerFixture fixture(R"({"frame_eqs_str": "a.n = a.n + 1; a.done = 1; if (a.n > 2) { do {} while (1) }"})");
  fixture.runner->runFrame(fixture.globals(1));
  fixture.runner->runFrame(fixture.globals(2));
  EXPECT_EQ(fixture.frameValue("n"), 2);
  // Lowered just before the failing frame, so that the loop is stopped quickly and the number in
  // the message is known.
  fixture.runner->runContext.loopLimit = 1000;
  try {
    fixture.runner->runFrame(fixture.globals(3));
    FAIL() << "an endless frame equation ended";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "preset test's equations ran past 1000 loop iterations in one run");
  }
  // The frame object shows the half-finished run, but the values carried between frames keep the 2
  // of the last run that completed.
  EXPECT_EQ(fixture.frameValue("n"), 3);
  EXPECT_EQ(fixture.runner->userValues.get(fixture.slot("n")), 2);
}

}  // namespace
