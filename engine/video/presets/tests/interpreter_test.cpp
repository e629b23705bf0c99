/*
 * Compiles short equation texts, runs them and compares the members they leave behind, or the
 * error they end with. The first tests cover values, evaluation order, buffers and random numbers;
 * the later ones cover the limits on loops and time. Members live on the fixture's object and
 * persist from run to run, while locals start afresh. The frame tests set their limits first, then
 * call beginFrame, then run programs against the budget of that frame.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/video/presets/tests/equation_fixture.h"

namespace bc = tessaro::audio_engine::video::bc;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct ValueCase {
  const char* expression;
  double expected;  // NaN expects NaN; the sign of zero is compared
};

// EXPECT_EQ treats -0 and +0 as equal and NaN as unequal to itself, so NaN and the sign bit get
// checks of their own.
void expectSame(double actual, double expected, const char* what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << " gave " << actual;
  } else {
    EXPECT_EQ(actual, expected) << what;
    EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << what;
  }
}

TEST(VisualizerEquationRun, ValuesFollowJavaScriptAndTheBuiltins) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Several builtins differ from their Math namesakes: pow(0, -1) is 0 where Math.pow gives
  // infinity, and sqrt(-4) is 2 where Math.sqrt gives NaN. mod takes integers: mod(7.9, 3) is 7 %
  // 3 = 1. A divisor of exactly 0 gives 0, but 0.5 becomes 0 only after that check and gives NaN.
  // bitor rounds down, so -2.1 becomes -3, not -2.
  const ValueCase cases[] = {
      {"a.y + 1", nan},
      {"1/0", kInf},
      {"0/0", nan},
      {"5 % 0", nan},
      {"-7 % 3", -1},
      {"div(1, 0)", 0},
      {"mod(5, 0)", 0},
      {"mod(5, 0.5)", nan},
      {"mod(7.9, 3)", 1},
      {"bitor(-1, 0)", -1},
      {"bitand(4294967296 + 5, 7)", 5},
      {"bitor(0/0, 3)", 3},
      {"bitor(2.9, 0)", 2},
      {"bitor(-2.1, 0)", -3},
      {"bitor(1/0, 6)", 6},
      {"pow(0, -1)", 0},
      {"Math.pow(0, -1)", kInf},
      {"pow(-8, 0.5)", 0},
      {"sqrt(-4)", 2},
      {"Math.sqrt(-4)", nan},
      {"Math.round(2.5)", 3},
      {"Math.round(-2.5)", -2},
      {"Math.round(-0.2)", -0.0},
      {"Math.min()", kInf},
      {"Math.max()", -kInf},
      {"Math.max(0, -0)", 0},
      {"Math.min(0, -0)", -0.0},
      {"Math.min(1, 0/0, 0)", nan},
      {"Math.max(1, 2, 3, 4, 5)", 5},
      {"ifcond(1, 2)", 2},
      {"ifcond(0, 2)", nan},
      {"ifcond(0, 2, 3)", 3},
      {"sign(0/0)", 0},
      {"sign(-3)", -1},
      {"equal(1, 1.000001)", 1},
      {"equal(1, 1.0001)", 0},
      {"above(2, 1) + below(2, 1)", 1},
      {"bnot(0.000001)", 1},
      {"bor(0, 0.00002)", 1},
      {"band(1, 0/0)", 0},
      {"sqr(-3)", 9},
      {"sigmoid(0, 5)", 0.5},
      {"log10(1000)", 3},
      {"Math.atan2(1, 0)", 1.5707963267948966},
      {"Math.floor(-1.5) + Math.ceil(-1.5) + Math.abs(-2)", -1},
      {"1 && 0/0", nan},
      {"0 || 7", 7},
      {"!(0/0)", 1},
      {"1 < 0/0", 0},
      {"(0/0) != (0/0)", 1},
      {"3 === 3", 1},
      {"(1, 2, 3)", 3},
  };
  for (const auto& c : cases) {
    bc::testing::EquationFixture fixture;
    fixture.run(std::string("a.x = ") + c.expression + ";");
    expectSame(fixture.get("x"), c.expected, c.expression);
  }
}

TEST(VisualizerEquationRun, LocalsStartAsNaNEveryRun) {
  bc::testing::EquationFixture fixture;
  // One compiled program runs twice, so the 5 left in n by the first run would show up in x if
  // locals weren't reset.
  const auto program = fixture.compile("var n; a.x = n; n = 5; a.y = n;");
  for (int run = 0; run < 2; ++run) {
    program->run(fixture.object, fixture.context);
    EXPECT_TRUE(std::isnan(fixture.get("x")));
    EXPECT_EQ(fixture.get("y"), 5);
  }
}

TEST(VisualizerEquationRun, StatementsLoopsAndLeftToRightOrder) {
  bc::testing::EquationFixture fixture;
  fixture.run("var i; a.s = 0; for (i = 0; i < 10; i++) a.s += i;");
  EXPECT_EQ(fixture.get("s"), 45);
  fixture.run("a.n = 0; do a.n += 1; while (a.n < 3)");
  EXPECT_EQ(fixture.get("n"), 3);
  // The left operand is read before the assignment on the right: 1 + 5 = 6. The other order would
  // give 10.
  fixture.run("var x; x = 1; a.y = x + (x = 5);");
  EXPECT_EQ(fixture.get("y"), 6);
  fixture.run("var x; x = 2; a.z = Math.max(x, x = 9, x);");
  EXPECT_EQ(fixture.get("z"), 9);
  // The base is read as 2 before x becomes 3, so the result is 8 and not 27.
  fixture.run("var x; x = 2; a.w = pow(x, x = 3);");
  EXPECT_EQ(fixture.get("w"), 8);
  // a.s is still 45 from the first run above, so the first branch is taken.
  fixture.run("if (a.s > 40) a.b = 1; else a.b = 2; if (0) {} else { a.c = 3 }");
  EXPECT_EQ(fixture.get("b"), 1);
  EXPECT_EQ(fixture.get("c"), 3);
  // k goes 0, 1, 2, 1: k++ yields the old 0, ++k yields the new 2, and k-- yields 2 before leaving
  // 1.
  fixture.run("var k; k = 0; a.p = k++; a.q = ++k; a.r = k--; a.t = k;");
  EXPECT_EQ(fixture.get("p"), 0);
  EXPECT_EQ(fixture.get("q"), 2);
  EXPECT_EQ(fixture.get("r"), 2);
  EXPECT_EQ(fixture.get("t"), 1);
  // a.u++ yields 1 and leaves 2, so v is 1 + 2 = 3; then u becomes 20, and 20 % 7 is 6.
  fixture.run("a.u = 1; a.v = a.u++ + a.u; a.u *= 10; a.u %= 7;");
  EXPECT_EQ(fixture.get("v"), 3);
  EXPECT_EQ(fixture.get("u"), 6);
}

TEST(VisualizerEquationRun, Buffers) {
  bc::testing::EquationFixture fixture;
  fixture.run("a.megabuf[0] = 5; a.x = a.megabuf[0];");
  EXPECT_TRUE(std::isnan(fixture.get("x")));  // no buffer: reads NaN, stores are ignored
  fixture.object.megabuf = std::make_shared<bc::MegaBuf>();
  fixture.object.gmegabuf = std::make_shared<bc::MegaBuf>();
  // Index 70000 was never stored but lies in the dense range, so it reads 0; the unset key -1 lies
  // outside it and reads NaN.
  fixture.run(
      "a.megabuf[3] = 5; a.megabuf[3] += 2; a.gmegabuf[-1]++; a.x = a.megabuf[3]; a.y = a.gmegabuf[-1];"
      "a.z = a.megabuf[70000];");
  EXPECT_EQ(fixture.get("x"), 7);
  EXPECT_TRUE(std::isnan(fixture.get("y")));  // NaN + 1: the sparse key was never stored
  EXPECT_EQ(fixture.get("z"), 0);
}

TEST(VisualizerEquationRun, FullSparseMegabufStopsTheRun) {
  bc::testing::EquationFixture fixture;
  fixture.object.megabuf = std::make_shared<bc::MegaBuf>();
  fixture.context.presetName = "drip";
  // The keys run downwards from -1, so each store needs a new sparse entry. The first 65536 fit,
  // and the store at i = 65536 must end the run, well before the loop's own bound.
  const auto program = fixture.compile("var i; for (i = 0; i < 70000; i++) a.megabuf[-1 - i] = i;");
  try {
    program->run(fixture.object, fixture.context);
    FAIL() << "the run filled the sparse map without limit";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "preset drip's equations stored more than 65536 megabuf entries outside 0 to 1048575");
  }
}

TEST(VisualizerEquationRun, RandomNumbersAdvanceTheSharedState) {
  bc::testing::EquationFixture fixture;
  std::uint32_t state = 0;
  fixture.context.randomState = &state;
  fixture.run("a.x = Math.random();");
  EXPECT_EQ(fixture.get("x"), 0.26642920868471265);
  EXPECT_EQ(state, 0x6D2B79F5u);
  // Starting again from 0 repeats the draw above, so rand(10) is ten times that value. randint
  // then takes the next draw, and a bound of 0.5 leaves 0 as the whole number.
  state = 0;
  fixture.run("a.r = rand(10); a.i = randint(0.5);");
  EXPECT_EQ(fixture.get("r"), 2.6642920868471265);
  EXPECT_LT(fixture.get("i"), 1);
  EXPECT_EQ(fixture.get("i"), 0);
}

TEST(VisualizerEquationRun, LoopLimitPerRun) {
  bc::testing::EquationFixture fixture;
  fixture.context.frameLoopLimit = std::numeric_limits<std::uint64_t>::max();
  // Only the per-run loop limit may stop these runs: a sanitized build takes longer than the frame's
  // default time for the two of them.
  fixture.context.frameTimeLimit = std::chrono::hours(1);
  fixture.context.beginFrame();
  // The limit is inclusive: 268435456 iterations pass, and one more throws.
  const auto exact = fixture.compile("var i; for (i = 0; i < 268435456; i++) {}");
  EXPECT_NO_THROW(exact->run(fixture.object, fixture.context));
  const auto over = fixture.compile("var i; for (i = 0; i < 268435457; i++) {}");
  try {
    over->run(fixture.object, fixture.context);
    FAIL() << "the run passed the loop limit";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "preset ?'s equations ran past 268435456 loop iterations in one run");
  }
  fixture.context.presetName = "spin";
  fixture.context.loopLimit = 10;
  const auto small = fixture.compile("a.n = 0; do a.n += 1; while (1)");
  EXPECT_THROW(small->run(fixture.object, fixture.context), std::runtime_error);
  // The body of a do loop runs before its iteration is counted, so the eleventh addition is stored
  // before the limit of 10 stops the run.
  EXPECT_EQ(fixture.get("n"), 11);  // values stored before the error stay
}

TEST(VisualizerEquationRun, FrameBudgetCoversEveryRunOfTheFrame) {
  bc::testing::EquationFixture fixture;
  fixture.context.presetName = "mesh";
  // Each run takes 60 iterations, below this per-run limit, so the frame's limit is the one that
  // gets hit.
  fixture.context.loopLimit = 100;
  fixture.context.frameLoopLimit = 1000;
  const auto program = fixture.compile("var i; for (i = 0; i < 60; i++) {}");
  fixture.context.beginFrame();
  std::string error;
  int runs = 0;
  try {
    for (; runs < 100; ++runs) program->run(fixture.object, fixture.context);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  // Sixteen runs use 960 of the 1000 iterations. The seventeenth would need 1020 and throws, so
  // runs isn't increased again.
  EXPECT_EQ(runs, 16);
  EXPECT_EQ(error, "preset mesh's equations ran past 1000 loop iterations in one frame");
  // A new frame restores the budget, so the same program runs again.
  fixture.context.beginFrame();
  EXPECT_NO_THROW(program->run(fixture.object, fixture.context));
}

// An endless loop in one run (one vertex's per-pixel program) that the frame's budget stops is still
// named as one run, not as the frame's many.
TEST(VisualizerEquationRun, ARunThatSpendsTheFramesBudgetAloneIsNamedAsOneRun) {
  bc::testing::EquationFixture fixture;
  fixture.context.presetName = "pixel";
  fixture.context.loopLimit = 1000;
  fixture.context.frameLoopLimit = 1000;
  fixture.context.beginFrame();
  // Uses up 60 iterations, which leaves 940 for the endless loop. The frame's budget therefore
  // ends before that run reaches its own limit of 1000.
  fixture.compile("var i; for (i = 0; i < 60; i++) {}")->run(fixture.object, fixture.context);
  const auto endless = fixture.compile("do {} while (1)");
  try {
    endless->run(fixture.object, fixture.context);
    FAIL() << "an endless loop ended";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "preset pixel's equations ran past 1000 loop iterations in one run");
  }
}

TEST(VisualizerEquationRun, FrameTimeLimit) {
  bc::testing::EquationFixture fixture;
  fixture.context.presetName = "slow";
  // With both loop limits out of reach, the 50 ms are what ends the endless loop.
  fixture.context.frameLoopLimit = std::numeric_limits<std::uint64_t>::max();
  fixture.context.loopLimit = std::numeric_limits<std::uint64_t>::max();
  fixture.context.frameTimeLimit = std::chrono::milliseconds(50);
  fixture.context.beginFrame();
  const auto program = fixture.compile("do {} while (1)");
  try {
    program->run(fixture.object, fixture.context);
    FAIL() << "an endless loop ended";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "preset slow's equations ran past 50 ms in one frame");
  }
}

}  // namespace
