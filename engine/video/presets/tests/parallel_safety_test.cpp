/*
 * Checks isParallelSafe, which decides from a compiled program and its input slots whether runs
 * are independent of each other. A program fails if it could see or leave behind a value from an
 * earlier run, or if it uses buffers or random numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/video/presets/tests/equation_fixture.h"

namespace bc = tessaro::audio_engine::video::bc;

namespace {

struct SafetyCase {
  const char* text;
  std::vector<const char*> inputs;
  bool safe;
};

TEST(VisualizerParallelSafety, DecidedFromTheCode) {
  // A conditional write to dx is unsafe unless dx is an input or the other branch writes it too,
  // since a skipped write would leave an old value. Reading time is fine without listing it,
  // because that program never writes it.
  const SafetyCase cases[] = {
      {"a.zoom = a.zoom + 0.01*a.rad;", {"zoom", "rad"}, true},
      {"a.q5 = a.q5 + 1;", {"x"}, false},
      {"if (a.x > 0.5) a.dx = 0.01;", {"x"}, false},
      {"if (a.x > 0.5) a.dx = 0.01;", {"x", "dx"}, true},
      {"if (a.x > 0.5) a.dx = 0.01; else a.dx = 0;", {"x"}, true},
      {"a.dx = 1; a.dy = a.dx * 2;", {"x"}, true},
      {"a.dy = a.dx * 2; a.dx = 1;", {"x"}, false},
      {"var t; t = a.x * a.y; a.rot = Math.sin(t) + Math.max(t, 1);", {"x", "y", "rot"}, true},
      {"var t; t = a.x * a.time;", {"x"}, true},
      {"a.x = a.megabuf[0];", {"x"}, false},
      {"a.gmegabuf[1] = a.x;", {"x"}, false},
      {"a.x = rand(5);", {"x"}, false},
      {"a.x = randint(5);", {"x"}, false},
      {"a.x = Math.random();", {"x"}, false},
      {"a.x = Math.max(1, 2, 3, 4, rand(2));", {"x"}, false},
      {"var i; for (i = 0; i < 3; i++) a.s = a.s + i;", {"x"}, false},
      {"var i; a.s = 0; for (i = 0; i < 3; i++) a.s = a.s + i;", {"x"}, true},
      {"", {}, true},
  };
  for (const auto& c : cases) {
    bc::testing::EquationFixture fixture;
    std::vector<std::int32_t> inputs;
    for (const auto* name : c.inputs) inputs.push_back(fixture.table.slotOf(name));
    const auto program = fixture.compile(c.text);
    ASSERT_TRUE(program) << c.text;
    EXPECT_EQ(program->isParallelSafe(inputs), c.safe) << c.text;
  }
}

TEST(VisualizerParallelSafety, InputsBeyondTheProgramsSlots) {
  bc::testing::EquationFixture fixture;
  const auto program = fixture.compile("a.a0 = 1;");
  // These names join the table after compilation, so the input's slot is higher than those the
  // program knows and must be tolerated.
  for (int i = 0; i < 200; ++i) fixture.table.slotOf("extra" + std::to_string(i));
  const std::int32_t inputs[] = {fixture.table.slotOf("extra199")};
  EXPECT_TRUE(program->isParallelSafe(inputs));
}

}  // namespace
