// The rack runtime: latency and its budget, chunks and control ticks, the engage fade with both tail
// modes, effect-path muting, the output level, the peak guard and the real-time rule.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "effects/modules/module_registry.h"
#include "effects/rack/graph/module_node.h"
#include "effects/rack/rack.h"
#include "effects/rack/tests/test_modules.h"
#include "testing/realtime/realtime_checker.h"

namespace tso {
namespace {

using testing::DelayGainModule;
using testing::DroneModule;
using testing::delayModule;

// At this rate 10 ms is 441 samples and 20 ms is 882, while the 5 ms budget is 220.5 and is
// reported as 221.
constexpr double kRate = 44100.0;

// Both channels start with the same samples and are processed in place, so most tests need to
// check only the left one.
struct Signal {
  std::vector<float> left, right;
  Signal(std::size_t n, const std::function<float(std::size_t)>& f) : left(n), right(n) {
    for (std::size_t i = 0; i < n; ++i) left[i] = right[i] = f(i);
  }
};

// Processes the whole signal in blocks of `block`, with one transport for every block.
void run(Rack& rack, Signal& signal, int block, const Transport& transport = Transport{}) {
  for (std::size_t start = 0; start < signal.left.size(); start += std::size_t(block)) {
    // The last block is shorter when the length is no multiple of the block: 4410 samples in
    // blocks of 32 end with one of 26.
    const int n = int(std::min<std::size_t>(std::size_t(block), signal.left.size() - start));
    float* channels[2] = {signal.left.data() + start, signal.right.data() + start};
    rack.process(channels, 2, n, transport);
  }
}

// A null module gives an empty rack and a negative latency means no global budget. The module
// moves into the rack, so a raw pointer a test took beforehand is valid only while the rack lives.
std::unique_ptr<Rack> rackWith(std::unique_ptr<Module> module, double globalLatencyMs = 5.0, int maxBlock = 2048) {
  auto rack = Rack::create();
  if (module) rack->root().addChild(std::make_unique<ModuleNode>("m", std::move(module)));
  rack->setGlobalLatencyMs(globalLatencyMs);
  rack->prepare(kRate, maxBlock);
  return rack;
}

TEST(RackRuntime, LatencyCoversTheGlobalBudget) {
  auto rack = rackWith(nullptr);
  EXPECT_EQ(rack->latency(), 221);
  EXPECT_EQ(rack->latencyError(), "");
  // Values start at 1/1024 instead of 0, so the first delayed sample, at index 221, can be told
  // from the silence before it.
  Signal signal(1024, [](std::size_t i) { return float(i + 1) / 1024.0f; });
  run(*rack, signal, 256);
  for (std::size_t i = 0; i < 1024; ++i) ASSERT_EQ(signal.left[i], i < 221 ? 0.0f : float(i - 220) / 1024.0f) << i;

  // Without a budget nothing is padded: the rack reports just the module's own 37 samples.
  auto unbounded = rackWith(delayModule(37), -1.0);
  EXPECT_EQ(unbounded->latency(), 37);
  EXPECT_EQ(unbounded->globalLatencySamples(), -1);
  EXPECT_EQ(unbounded->latencyError(), "");
}

TEST(RackRuntime, LatencyBeyondTheBudgetIsReported) {
  auto rack = Rack::create();
  std::unique_ptr<Module> limiter = createModule("tso.limiter");
  // Both settings are made before prepare, which works out the latency. The two modules in series
  // need 300 samples, and the rack keeps that figure and reports the excess instead of cutting it
  // to 221.
  limiter->setParamValue(limiter->paramIndex("lookahead_ms"), 4.0f);
  std::unique_ptr<Module> gate = createModule("tso.gate");
  gate->setParamValue(gate->paramIndex("attack_ms"), 2.63f);
  rack->root().addChild(std::make_unique<ModuleNode>("limiter", std::move(limiter)));
  rack->root().addChild(std::make_unique<ModuleNode>("gate", std::move(gate)));
  rack->setGlobalLatencyMs(5.0);
  rack->prepare(kRate, 2048);
  EXPECT_EQ(rack->latency(), 300);
  EXPECT_EQ(rack->latencyError(),
            "the preset needs 300 samples (6.80 ms) of latency, more than the global latency of 221 samples (5.01 ms); "
            "lower look-ahead/oversampling or raise the global latency");
}

TEST(RackRuntime, ChunksAdvanceTheBeatOnlyWhilePlaying) {
  for (bool isPlaying : {true, false}) {
    auto module = delayModule(0);
    // Declared before the rack, so the vector the module records into is destroyed after the
    // module.
    std::vector<DelayGainModule::Call> calls;
    module->transports = &calls;
    auto rack = rackWith(std::move(module), -1.0);
    Signal signal(5000, [](std::size_t) { return 0.0f; });
    Transport transport{kRate, 120.0, 1.0, isPlaying};
    float* channels[2] = {signal.left.data(), signal.right.data()};
    // 5000 frames exceed the prepared maximum of 2048, so the rack splits them itself. At 120 BPM
    // a full chunk is 2048 / 44100 x 2 = 0.0929 beat, so the third starts at about 1.1858 while
    // playing and at 1.0 when stopped.
    rack->process(channels, 2, 5000, transport);
    ASSERT_EQ(calls.size(), 3u);
    const int lengths[] = {2048, 2048, 904};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(calls[std::size_t(i)].samples, lengths[i]);
      const double expected = isPlaying ? 1.0 + 2048.0 * i / kRate * 2.0 : 1.0;
      EXPECT_DOUBLE_EQ(calls[std::size_t(i)].transport.beatPosition, expected) << i;
    }
  }
}

// A glide of 20 ms at 44100 Hz is 28 control ticks; a new value waits for the next multiple of 32.
TEST(RackRuntime, ControlsTakeEffectAtTicksAndGlide) {
  auto rack = rackWith(delayModule(0), -1.0);
  ControlSpec amount;
  amount.id = "amount";
  amount.glideMs = 20.0f;
  rack->controls().assign({amount});
  const int target = rack->mappings().targetFor("m.wet", *rack->findParam("m", "wet"));
  MappingSpec mapping;
  // To moves the wet from its base of 1 towards 0 as the control rises, so the wet reads 1 minus
  // the glided control.
  mapping.mode = MappingMode::To;
  mapping.value = 0.0f;
  rack->mappings().addMapping(mapping, 0, target);
  rack->prepare(kRate, 512);
  Node& node = *rack->findNode("m");
  // 10 and then 22 samples end exactly at position 32, so the control changes in the middle of a
  // tick interval and must wait for the next one.
  Signal block(10, [](std::size_t) { return 0.0f; });
  run(*rack, block, 10);
  rack->setControl(0, 1.0f);
  Signal rest(22, [](std::size_t) { return 0.0f; });
  run(*rack, rest, 22);
  EXPECT_EQ(node.wet(), 1.0f) << "nothing before position 32";
  // Each block of 32 starts on a tick and so takes one glide step: after tick 7 the wet is 1 -
  // 7/28 = 0.75.
  for (int tick = 1; tick <= 28; ++tick) {
    Signal one(32, [](std::size_t) { return 0.0f; });
    run(*rack, one, 32);
    EXPECT_NEAR(node.wet(), 1.0f - float(tick) / 28.0f, 1e-5f) << tick;
  }
  EXPECT_EQ(node.wet(), 0.0f);
  EXPECT_EQ(rack->getParameter("m", "wet").live, 0.0f);
  // The mapping moves only the live value; the base stays where it was.
  EXPECT_EQ(rack->getParameter("m", "wet").value, 1.0f);
}

TEST(RackRuntime, BeatLfoFollowsTheTransport) {
  auto rack = rackWith(delayModule(0), -1.0);
  ModulatorSpec lfo;
  lfo.id = "lfo";
  lfo.kind = ModulatorKind::BeatLfo;
  lfo.params = {{"shape", 2.0f}};  // rising ramp: the output is the phase
  rack->mappings().modulators().build({lfo}, rack->controls());
  // With a base of 0 and a mapping to 1, the wet equals the LFO output and can be compared with
  // the phase directly.
  rack->findNode("m")->setWet(0.0f);
  const int target = rack->mappings().targetFor("m.wet", *rack->findParam("m", "wet"));
  MappingSpec mapping;
  mapping.mode = MappingMode::To;
  mapping.value = 1.0f;
  rack->mappings().addModulatorMapping(mapping, 0, target);
  rack->prepare(kRate, 512);
  const Transport transport{kRate, 120.0, 2.25, true};
  for (int ticks = 1; ticks <= 3; ++ticks) {
    Signal block(32, [](std::size_t) { return 0.0f; });
    Transport at = transport;
    // run does not advance the transport, so each block gets its own beat; otherwise the clock
    // would see the host standing still.
    at.beatPosition += double((ticks - 1) * 32) / kRate * 2.0;
    run(*rack, block, 32, at);
    const double beat = 2.25 + double((ticks - 1) * 32) / kRate * 2.0;
    // The wet left after a block is the phase at the block's start: 0.25 for the first, at beat
    // 2.25.
    EXPECT_NEAR(rack->findNode("m")->wet(), beat - std::floor(beat), 1e-5) << ticks;
  }
}

// Switched off with tail "cut", the output is the delayed input once the 10 ms fade is over.
TEST(RackRuntime, CutTailFadesToTheDelayedInputAndSleeps) {
  // A gain of -1 makes the effect the opposite of the input, so any of it left after the fade
  // would spoil the exact comparison below.
  auto module = delayModule(100, -1.0f);
  DelayGainModule* probe = module.get();
  auto rack = rackWith(std::move(module));
  ASSERT_EQ(rack->latency(), 221);
  Signal warm(4410, [](std::size_t i) { return float(i % 7) * 0.1f; });
  run(*rack, warm, 441);
  rack->setEngaged(false);
  Signal off(2000, [](std::size_t i) { return float(i + 1); });
  // Single-sample blocks make the fade count its 441 samples across calls. The ramp also runs far
  // above full scale, and from index 441 it must come out unscaled, up to 1779 at the end.
  run(*rack, off, 1);
  for (std::size_t i = 441; i < 2000; ++i) ASSERT_EQ(off.left[i], i < 221 ? 0.0f : float(i - 220)) << i;
  EXPECT_TRUE(rack->idle());
  const int resets = probe->resets;
  const int calls = probe->calls;
  Signal more(441, [](std::size_t) { return 0.5f; });
  run(*rack, more, 441);
  EXPECT_EQ(probe->calls, calls) << "a sleeping rack runs no module";
  rack->setEngaged(true);
  Signal on(441, [](std::size_t) { return 0.0f; });
  run(*rack, on, 441);
  EXPECT_FALSE(rack->idle());
  EXPECT_EQ(probe->resets, resets + 1) << "waking starts the effect from silence";
}

TEST(RackRuntime, RingOutSleepsWhenQuietOrAfterThirtyTwoBeats) {
  {
    auto rack = rackWith(delayModule(0));
    rack->setTail(TailMode::RingOut);
    rack->setEngaged(false);
    rack->reset();
    rack->setEngaged(true);
    Signal warm(4410, [](std::size_t) { return 0.5f; });
    run(*rack, warm, 32);
    rack->setEngaged(false);
    // Fade of 441 samples, the effect's last output leaving the 221-sample latency, then 100 ms
    // (4410 samples) below -90 dBFS.
    std::int64_t samples = 0;
    // The cap of one second makes a rack that never sleeps fail the checks below instead of
    // looping for ever.
    while (!rack->idle() && samples < 44100) {
      Signal block(32, [](std::size_t) { return 0.5f; });
      run(*rack, block, 32);
      samples += 32;
    }
    EXPECT_GE(samples, 441 + 221 + 4410);
    // The sum is 5072 and samples grows by 32, so 5088 is the only count that passes both bounds.
    EXPECT_LE(samples, 441 + 221 + 4410 + 32);
  }
  {
    // A drone never becomes quiet, so only the 32-beat limit can end this ring-out. The transport
    // is stopped, yet its tempo still sets the length.
    auto rack = rackWith(std::make_unique<DroneModule>(0.1f));
    rack->setTail(TailMode::RingOut);
    rack->setEngaged(false);
    std::int64_t samples = 0;
    while (!rack->idle() && samples < 30 * 44100) {
      Signal block(2048, [](std::size_t) { return 0.0f; });
      run(*rack, block, 2048, Transport{kRate, 120.0, 0.0, false});
      samples += 2048;
    }
    // 32 beats at 120 BPM are 16 s counted from the first block after the fade.
    EXPECT_GE(samples, 2048 + 16 * 44100);
    // The extra block allows for sleep being noticed only at block boundaries.
    EXPECT_LE(samples, 2048 + 16 * 44100 + 2048);
  }
}

// With the rack wet at 0 the effect path stops after max(tail, 0.5 s); raising the wet restarts it
// with the wet held at 0 for the rack latency, then a 10 ms fade in.
TEST(RackRuntime, EffectPathMutesAndRestarts) {
  auto module = delayModule(0, -1.0f);
  DelayGainModule* probe = module.get();
  auto rack = rackWith(std::move(module), -1.0);
  rack->setGlobalLatencyMs(5.0);
  // Prepares again because rackWith did so without a budget; the latency of 221 samples used below
  // comes from this call.
  rack->prepare(kRate, 512);
  rack->setWet(0.0f);
  // One second of audio, well past the 0.5 s after which the effect path stops.
  Signal silent(44100, [](std::size_t) { return 1.0f; });
  run(*rack, silent, 512);
  const int calls = probe->calls;
  Signal more(4096, [](std::size_t) { return 1.0f; });
  run(*rack, more, 512);
  EXPECT_EQ(probe->calls, calls) << "muted";
  for (float v : more.left) ASSERT_EQ(v, 1.0f);
  rack->setWet(1.0f);
  Signal back(2048, [](std::size_t) { return 1.0f; });
  run(*rack, back, 512);
  EXPECT_GT(probe->calls, calls);
  // The input is 1 and the effect gives -1, so an output of exactly 1 means that none of the
  // effect is heard yet.
  for (int i = 0; i < 221; ++i) ASSERT_EQ(back.left[std::size_t(i)], 1.0f) << i;
  EXPECT_LT(back.left[221 + 100], 1.0f);
  EXPECT_GT(back.left[221 + 100], -1.0f);
  // 221 samples of hold and 441 of fade are over here, leaving the effect alone.
  EXPECT_EQ(back.left[221 + 441], -1.0f);
}

TEST(RackRuntime, OutputLevelAndSetters) {
  auto rack = rackWith(delayModule(0, 3.0f), -1.0);
  rack->setOutputDb(-80.0f);
  EXPECT_EQ(rack->outputDb(), -60.0f);
  rack->setWet(0.5f);
  // The check below starts at the first sample, so the new levels must be fully in force right
  // after the reset.
  rack->reset();
  Signal signal(512, [](std::size_t) { return 0.8f; });
  run(*rack, signal, 512);
  // The dry half gives 0.8 x 0.5 = 0.4 and the effect adds nothing. The output level therefore
  // scales only the effect path, and -60 dB is true silence: a gain of 0.001 would still add
  // 0.0012.
  for (float v : signal.left) ASSERT_FLOAT_EQ(v, 0.4f);
  // NaN is ignored and the previous level stays, unlike finite values out of range, which are
  // clamped.
  rack->setOutputDb(NAN);
  EXPECT_EQ(rack->outputDb(), -60.0f);
  rack->setWet(1.5f);
  EXPECT_EQ(rack->wet(), 1.0f);
  rack->setCeilingDb(3.0f);
  EXPECT_EQ(rack->ceilingDb(), 0.0f);
}

// A 2.0 peak under a 0 dB ceiling is limited at once, held for 20 ms (882 samples), then released.
TEST(RackRuntime, PeakGuardHoldsThePeakAtTheCeiling) {
  auto rack = rackWith(nullptr, -1.0);
  Signal signal(4096, [](std::size_t i) { return i == 100 ? 2.0f : 0.5f; });
  run(*rack, signal, 4096);
  for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(signal.left[i], 0.5f);
  // The guard needs a gain of 0.5 to bring 2.0 down to 1.0. The samples before the peak are
  // untouched, and those held after it come out as 0.5 x 0.5 = 0.25.
  EXPECT_EQ(signal.left[100], 1.0f);
  for (std::size_t i = 101; i <= 100 + 882; ++i) ASSERT_EQ(signal.left[i], 0.25f) << i;
  EXPECT_GT(signal.left[100 + 883], 0.25f);
  EXPECT_LT(signal.left[100 + 883], 0.5f);
  EXPECT_EQ(rack->guardStatus().engageCount.load(), 1);
  EXPECT_EQ(rack->guardStatus().lowestGain.load(), 0.5f);
}

TEST(RackRuntime, ProcessesOneOrTwoChannelsOnly) {
  auto rack = rackWith(delayModule(0, -1.0f), -1.0);
  std::vector<float> a(64, 0.5f), b(64, 0.5f), c(64, 0.5f);
  float* three[3] = {a.data(), b.data(), c.data()};
  rack->process(three, 3, 64, Transport{});
  EXPECT_EQ(a[10], -0.5f);
  EXPECT_EQ(b[10], -0.5f);
  // The third channel is left as it was; only the first two pass through the inverting module.
  EXPECT_EQ(c[10], 0.5f);
  std::vector<float> mono(64, 0.25f);
  float* one[1] = {mono.data()};
  rack->process(one, 1, 64, Transport{});
  EXPECT_EQ(mono[10], -0.25f);
  Rack unprepared;
  rack->process(one, 1, 0, Transport{});
  // An unprepared rack must leave the buffer alone, as must the call with zero frames above it.
  // Another pass through the inverting module would have turned -0.25 back into 0.25.
  unprepared.process(one, 1, 64, Transport{});
  EXPECT_EQ(mono[10], -0.25f);
}

TEST(RackRuntime, ProcessingAllocatesAndWaitsForNothing) {
  auto rack = Rack::create();
  rack->root().addChild(std::make_unique<ModuleNode>("trim", createModule("tso.trim")));
  rack->root().addChild(std::make_unique<ModuleNode>("echo", createModule("tso.echo")));
  ControlSpec amount;
  amount.id = "amount";
  rack->controls().assign({amount});
  ModulatorSpec lfo;
  lfo.id = "lfo";
  lfo.kind = ModulatorKind::Lfo;
  rack->mappings().modulators().build({lfo}, rack->controls());
  MappingSpec to;
  to.mode = MappingMode::To;
  to.value = -20.0f;
  rack->mappings().addModulatorMapping(to, 0, rack->mappings().targetFor("trim.level", *rack->findParam("trim", "level")));
  // The same spec serves two sources, so both the modulator path and the control path run while
  // the checker counts.
  rack->mappings().addMapping(to, 0, rack->mappings().targetFor("rack.outputDb", *rack->findParam("rack", "outputDb")));
  rack->setGlobalLatencyMs(5.0);
  rack->prepare(kRate, 2048);
  Signal signal(2048, [](std::size_t i) { return std::sin(float(i) * 0.01f); });
  float* channels[2] = {signal.left.data(), signal.right.data()};
  const Transport transport{kRate, 128.0, 0.0, true};
  // This first block runs before the checker starts, so only the blocks after it are measured.
  rack->process(channels, 2, 2048, transport);
  tso::testing::RealtimeChecker checker;
  for (int i = 0; i < 50; ++i) {
    rack->setControl(0, float(i % 10) / 10.0f);
    // Switching off half way puts the fade and the blocks after it under the checker too.
    // setControl and setEngaged are called inside the measured span, so they must not allocate or
    // wait either.
    if (i == 25) rack->setEngaged(false);
    rack->process(channels, 2, 2048, transport);
  }
  EXPECT_EQ(checker.stop(), tso::testing::RealtimeUsage{});
}

}  // namespace
}  // namespace tso
