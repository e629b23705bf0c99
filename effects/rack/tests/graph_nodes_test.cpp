// The rack's graph nodes: mix laws, latency alignment, band splits, branches, sleep and peaks.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "effects/modules/dsp/band_filter_bank.h"
#include "effects/modules/module_registry.h"
#include "effects/rack/graph/chain_node.h"
#include "effects/rack/graph/module_node.h"
#include "effects/rack/graph/parallel_node.h"
#include "effects/rack/graph/split_node.h"
#include "effects/rack/tests/test_modules.h"
#include "testing/realtime/realtime_checker.h"

namespace tso {
namespace {

using testing::DelayGainModule;
using testing::delayModule;

struct Stereo {
  std::vector<float> left, right;
  explicit Stereo(int n, float value = 0.0f) : left(std::size_t(n), value), right(std::size_t(n), value) {}
  float* pointers[2] = {};
  float* const* data() {
    // The pointers are renewed at each call, so they stay right after the vectors are copied or
    // resized. The returned array belongs to this object and must not outlive it.
    pointers[0] = left.data();
    pointers[1] = right.data();
    return pointers;
  }
};

// Runs `input` through the node in blocks of `block` samples, both channels carrying the same signal.
std::vector<float> run(Node& node, const std::vector<float>& input, int block, int channels = 2,
                       std::vector<float>* rightOut = nullptr) {
  // Nodes process in place, so the input is copied first. With one channel the node never sees the
  // right buffer, and rightOut then receives the plain input.
  std::vector<float> out = input;
  std::vector<float> right = input;
  const Transport transport;
  for (std::size_t start = 0; start < input.size(); start += std::size_t(block)) {
    // The last block may be shorter than the others.
    const int n = int(std::min<std::size_t>(std::size_t(block), input.size() - start));
    float* pointers[2] = {out.data() + start, right.data() + start};
    node.process(pointers, channels, n, transport, nullptr);
  }
  if (rightOut != nullptr) *rightOut = right;
  return out;
}

std::vector<float> impulse(int n, int at = 0) {
  std::vector<float> x(std::size_t(n), 0.0f);
  x[std::size_t(at)] = 1.0f;
  return x;
}

// A fixed seed gives the same signal on every run. The unsigned arithmetic wraps by definition,
// the shift leaves 23 bits, and the subtraction centres them, so the samples lie from -0.5 up to
// but not including 0.5.
std::vector<float> noise(int n, unsigned seed = 1) {
  std::vector<float> x(static_cast<std::size_t>(n), 0.0f);
  unsigned s = seed;
  for (float& v : x) {
    s = s * 1664525u + 1013904223u;
    v = float(int(s >> 9) - (1 << 22)) / float(1 << 22) * 0.5f;
  }
  return x;
}

// Equal power keeps the sum of the squared gains at 1, which makes both 0.7071 at half wet. Dry
// plus wet leaves the dry at full level whatever the amount. A law value outside the enum falls
// back to linear, in its gains as well as in its name.
TEST(MixLaw, GainsAtHalfWetAndNames) {
  struct Case {
    MixLaw law;
    float dry, wet;
    const char* name;
  } cases[] = {
      {MixLaw::Linear, 0.5f, 0.5f, "linear"},
      {MixLaw::EqualPower, 0.70710677f, 0.70710677f, "equalPower"},
      {MixLaw::DryPlusWet, 1.0f, 0.5f, "dryPlusWet"},
      {MixLaw(7), 0.5f, 0.5f, "linear"},
  };
  for (const Case& c : cases) {
    const MixGains g = mixLawGains(c.law, 0.5f);
    EXPECT_FLOAT_EQ(g.dry, c.dry) << c.name;
    EXPECT_FLOAT_EQ(g.wet, c.wet) << c.name;
    EXPECT_EQ(mixLawName(c.law), c.name);
  }
  EXPECT_FLOAT_EQ(mixLawGains(MixLaw::DryPlusWet, 1.0f).dry, 1.0f);
}

TEST(AlignmentDelay, DelaysInPlaceAcrossBlocks) {
  AlignmentDelay delay;
  delay.prepare(5);
  std::vector<float> x = impulse(16, 2);
  // Blocks of 3 are shorter than the delay of 5, so the impulse must survive in the delay's state
  // from one call to the next; it moves from sample 2 to 7. Input and output are the same buffer,
  // and the final block has one sample.
  for (int start = 0; start < 16; start += 3) {
    float* p[1] = {x.data() + start};
    delay.process(p, p, 1, std::min(3, 16 - start));
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(x[std::size_t(i)], i == 7 ? 1.0f : 0.0f) << i;
}

TEST(NodeWet, SettersClampAndIgnoreNaN) {
  ChainNode node("c");
  node.setWet(2.0f);
  EXPECT_EQ(node.wet(), 1.0f);
  node.setWet(-1.0f);
  EXPECT_EQ(node.wet(), 0.0f);
  node.setWet(std::nanf(""));
  EXPECT_EQ(node.wet(), 0.0f);
  // Wet has its own cell and is not a numbered parameter, so code that addresses parameters by
  // name has to treat it separately.
  EXPECT_EQ(node.findParam("wet"), -1);
}

// At 48000 Hz a wet change from 1 to 0 fades over 480 samples with the law's gains at every step.
TEST(NodeWet, FadeFollowsTheLawPerSample) {
  for (MixLaw law : {MixLaw::Linear, MixLaw::EqualPower, MixLaw::DryPlusWet}) {
    // A module with gain -1 turns the sum into dry gain minus wet gain, so an error in either
    // shows in the output.
    ModuleNode node("m", delayModule(0, -1.0f));
    node.mixer.law = law;
    node.prepare(48000.0, 64);
    node.setWet(0.0f);
    const std::vector<float> out = run(node, std::vector<float>(600, 1.0f), 64);
    for (int i = 0; i < 600; ++i) {
      // The ramp takes its first step before the first sample, so sample 0 already has wet 479/480
      // and sample 479 is the first at exactly 0.
      const float w = i < 479 ? 1.0f - float(i + 1) / 480.0f : 0.0f;
      const MixGains g = mixLawGains(law, w);
      EXPECT_NEAR(out[std::size_t(i)], g.dry - g.wet, 2e-5f) << "law " << int(law) << " sample " << i;
    }
  }
  ModuleNode node("m", delayModule(0, -1.0f));
  node.prepare(44100.0, 64);
  node.setWet(0.0f);
  const std::vector<float> out = run(node, std::vector<float>(500, 1.0f), 64);
  // 10 ms at 44100 Hz are 441 samples, so sample 440 is the first that is fully dry.
  EXPECT_LT(out[439], 1.0f);
  EXPECT_EQ(out[440], 1.0f);
}

TEST(ChainNode, LatencySumsAndDryPathIsDelayed) {
  ChainNode chain("c");
  chain.addChild(std::make_unique<ModuleNode>("a", delayModule(64)));
  chain.addChild(std::make_unique<ModuleNode>("b", delayModule(128)));
  // With wet at 0 only the dry path is heard. It must arrive 64 + 128 = 192 samples late to match
  // the effect, which moves the impulse from 3 to 195.
  chain.setWet(0.0f);
  chain.prepare(48000.0, 100);
  EXPECT_EQ(chain.latencySamples(), 192);
  const std::vector<float> out = run(chain, impulse(400, 3), 100);
  for (int i = 0; i < 400; ++i) EXPECT_EQ(out[std::size_t(i)], i == 195 ? 1.0f : 0.0f) << i;
}

// The chain input a band isolator receives is the chain's input delayed by the latency before it;
// with every band killed and refilled from that input, nothing can come out before that delay.
TEST(ChainNode, IsolatorTapIsAlignedWithItsInput) {
  for (int before : {0, 192}) {
    ChainNode chain("c");
    if (before > 0) {
      chain.addChild(std::make_unique<ModuleNode>("a", delayModule(64)));
      chain.addChild(std::make_unique<ModuleNode>("b", delayModule(128)));
    }
    std::unique_ptr<Module> isolator = createModule("tso.isolator");
    for (const char* kill : {"low_kill", "mid_kill", "high_kill"}) isolator->setParamValue(isolator->paramIndex(kill), 1.0f);
    isolator->setParamValue(isolator->paramIndex("mode"), 1.0f);
    chain.addChild(std::make_unique<ModuleNode>("iso", std::move(isolator)));
    chain.prepare(48000.0, 128);
    const std::vector<float> out = run(chain, impulse(4096, 10), 128);
    // Output before sample 10 + before would mean the isolator received the chain's input too
    // early; with 192 samples of latency ahead of it, everything up to sample 201 has to be
    // silent. The check on the total makes sure the silence is not simply a missing output.
    double early = 0.0, total = 0.0;
    for (int i = 0; i < 4096; ++i) {
      total += double(out[std::size_t(i)]) * out[std::size_t(i)];
      if (i < 10 + before) early += double(out[std::size_t(i)]) * out[std::size_t(i)];
    }
    EXPECT_GT(total, 0.5) << before;
    EXPECT_LT(early, 1e-12) << before;
  }
}

TEST(ParallelNode, BranchesAreAlignedToTheSlowest) {
  ParallelNode parallel("p");
  auto fast = std::make_unique<BranchNode>("p_branch1", false);
  auto slow = std::make_unique<BranchNode>("p_branch2", false);
  slow->addChild(std::make_unique<ModuleNode>("d", delayModule(100)));
  parallel.addBranch(std::move(fast));
  parallel.addBranch(std::move(slow));
  parallel.prepare(48000.0, 64);
  EXPECT_EQ(parallel.latencySamples(), 100);
  // The empty branch passes its input and is held back by 100 samples to meet the slow one. Both
  // impulses then fall on 5 + 100 = 105 and add up to 2; without the alignment there would be two
  // separate ones.
  const std::vector<float> out = run(parallel, impulse(300, 5), 64);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(out[std::size_t(i)], i == 105 ? 2.0f : 0.0f) << i;

  // With no branches there is nothing to sum, so the node outputs silence and does not pass its
  // input.
  ParallelNode empty("e");
  empty.prepare(48000.0, 64);
  const std::vector<float> silent = run(empty, std::vector<float>(64, 0.5f), 64);
  for (float v : silent) EXPECT_EQ(v, 0.0f);
}

TEST(SplitNode, ParametersFollowTheBandCount) {
  SplitNode split("s");
  // Three bands have two crossovers between them, hence two parameters; split3 does not exist and
  // is refused.
  for (int i = 0; i < 3; ++i) split.addBand(std::make_unique<BranchNode>("b" + std::to_string(i), true));
  EXPECT_EQ(split.paramCount(), 2);
  EXPECT_EQ(split.paramSpec(1)->id, "split2");
  EXPECT_EQ(split.paramSpec(2), nullptr);
  EXPECT_FALSE(split.setParameter("split3", 1000.0f));
  // A value below the range is accepted and clamped, here from 5 to 30, whereas one that is not a
  // number is refused and leaves the stored 2500 in place.
  EXPECT_TRUE(split.setParameter("split1", 5.0f));
  EXPECT_EQ(split.paramValue(0)->load(), 30.0f);
  EXPECT_FALSE(split.setParameter("split2", std::nanf("")));
  EXPECT_EQ(split.paramValue(1)->load(), 2500.0f);
  EXPECT_EQ(split.child(2)->typeName(), "band");
}

TEST(SplitNode, OneBandRunsDirectly) {
  SplitNode split("s");
  auto band = std::make_unique<BranchNode>("b", true);
  band->addChild(std::make_unique<ModuleNode>("d", delayModule(7)));
  split.addBand(std::move(band));
  split.prepare(48000.0, 64);
  EXPECT_EQ(split.latencySamples(), 7);
  EXPECT_EQ(split.paramCount(), 0);
  // A single band needs no crossover, so the impulse must come through exactly, only moved by the
  // band's latency from 1 to 8.
  const std::vector<float> out = run(split, impulse(64, 1), 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[std::size_t(i)], i == 8 ? 1.0f : 0.0f);
}

// Untouched bands sum to the input through the crossovers' all-pass, and the dry path gets the same
// response: the output is the same at any wet amount.
TEST(SplitNode, BandsSumToTheAllpassedInputAtAnyWet) {
  const std::vector<float> input = noise(4096);
  // The reference bank has the same two crossovers and applies only their phase response, without
  // splitting into bands. Its output is what the split must give when nothing is done to the
  // bands.
  BandFilterBank reference;
  reference.prepare(48000.0, 20.0);
  reference.setBandCount(3);
  reference.snapCrossover(0, 300.0f);
  reference.snapCrossover(1, 3000.0f);
  reference.clear();
  std::vector<float> expected = input;
  for (int start = 0; start < 4096; start += 256) {
    float* p[1] = {expected.data() + start};
    reference.matchPhase(p, 1, 256);
  }
  for (float wet : {1.0f, 0.37f, 0.0f}) {
    SplitNode split("s");
    for (int i = 0; i < 3; ++i) split.addBand(std::make_unique<BranchNode>("b" + std::to_string(i), true));
    split.setParameter("split1", 300.0f);
    split.setParameter("split2", 3000.0f);
    // Parameters and wet are set before prepare, so the run starts at their values and no ramp
    // disturbs the comparison from the first sample on.
    split.setWet(wet);
    split.prepare(48000.0, 256);
    // One channel, because the reference was run on one.
    const std::vector<float> out = run(split, input, 256, 1);
    for (int i = 0; i < 4096; ++i) ASSERT_NEAR(out[std::size_t(i)], expected[std::size_t(i)], 1e-4f) << wet << " " << i;
  }
}

// Pan is a balance: it turns down the opposite side and never raises the near one, so -0.5 halves
// the right and leaves the left at 1. -6 dB is 10^(-6/20), or 0.5012. A level of -100 is clamped
// to the lowest value, -60, which has to be true silence and not a gain of 0.001. With one channel
// the pan has no effect.
TEST(BranchNode, LevelAndBalance) {
  struct Case {
    float level, pan;
    int channels;
    float left, right;
  } cases[] = {
      {0.0f, 1.0f, 2, 0.0f, 1.0f},
      {-6.0f, 1.0f, 2, 0.0f, 0.50118726f},
      {0.0f, -0.5f, 2, 1.0f, 0.5f},
      {-100.0f, 0.0f, 2, 0.0f, 0.0f},
      {0.0f, 1.0f, 1, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    BranchNode branch("b", false);
    branch.setParameter("level", c.level);
    branch.setParameter("pan", c.pan);
    // Prepare follows the settings so that the gains stand at their targets from sample 0, which
    // the loop below checks.
    branch.prepare(48000.0, 256);
    std::vector<float> right;
    const std::vector<float> left = run(branch, std::vector<float>(1024, 1.0f), 256, c.channels, &right);
    for (int i = 0; i < 1024; ++i) {
      ASSERT_NEAR(left[std::size_t(i)], c.left, 1e-6f) << c.level << " " << c.pan << " " << i;
      if (c.channels == 2) {
        ASSERT_NEAR(right[std::size_t(i)], c.right, 1e-6f) << c.level << " " << c.pan << " " << i;
      }
    }
  }
  BranchNode branch("b", false);
  EXPECT_TRUE(branch.setParameter("level", -100.0f));
  EXPECT_EQ(branch.paramValue(0)->load(), -60.0f);
  EXPECT_FALSE(branch.setParameter("pan", std::nanf("")));
  EXPECT_EQ(branch.paramSpec(2), nullptr);
}

// A module node whose wet stays at 0 stops calling its module after max(tail, 0.5 s) of silence
// past the fade; an infinite tail never sleeps.
TEST(ModuleNode, SleepsAfterItsTail) {
  struct Case {
    double tail;
    long expectedSamples;
  } cases[] = {{2.0, 480 + 96000}, {0.1, 480 + 24000}};
  for (const Case& c : cases) {
    auto module = delayModule(0, 1.0f, c.tail);
    // The pointer is taken before the node becomes the owner, and is valid only as long as the
    // node lives.
    DelayGainModule* probe = module.get();
    ModuleNode node("m", std::move(module));
    node.prepare(48000.0, 32);
    node.setWet(0.0f);
    // The input stays at 0.1 throughout, so it is the muted wet and not a silent input that lets
    // the node sleep.
    run(node, std::vector<float>(200000, 0.1f), 32);
    EXPECT_TRUE(node.asleep()) << c.tail;
    EXPECT_GE(probe->samplesProcessed, c.expectedSamples) << c.tail;
    // One block of 32 samples is allowed on top, since the switch to sleep need not fall inside a
    // block.
    EXPECT_LE(probe->samplesProcessed, c.expectedSamples + 32) << c.tail;
  }
  auto module = delayModule(0, 1.0f, INFINITY);
  DelayGainModule* probe = module.get();
  ModuleNode node("m", std::move(module));
  node.prepare(48000.0, 32);
  node.setWet(0.0f);
  // The run is far longer than the minimum wait of 24480 samples, yet the module must have been
  // called for every sample.
  run(node, std::vector<float>(100000, 0.1f), 32);
  EXPECT_FALSE(node.asleep());
  EXPECT_EQ(probe->samplesProcessed, 100000);
}

// Waking holds the mix dry for the module's latency, so the reset module's first output is never
// heard, then ramps the wet in over 10 ms.
TEST(ModuleNode, WakeHoldsTheDryForTheLatency) {
  auto module = delayModule(256, -1.0f, 0.0);
  DelayGainModule* probe = module.get();
  ModuleNode node("m", std::move(module));
  node.prepare(48000.0, 64);
  node.setWet(0.0f);
  // A module without a tail sleeps after 480 + 24000 samples, so 48000 are enough. The silent
  // input also leaves only zeros in the dry delay, which the first 256 samples after waking rely
  // on.
  run(node, std::vector<float>(48000, 0.0f), 64);
  ASSERT_TRUE(node.asleep());
  // Counted only now, so that earlier resets do not matter and exactly one can be attributed to
  // the waking.
  const int resetsBefore = probe->resets;
  node.setWet(0.7f);
  const std::vector<float> out = run(node, std::vector<float>(2000, 1.0f), 64);
  EXPECT_FALSE(node.asleep());
  EXPECT_EQ(probe->resets, resetsBefore + 1);
  // Dry is the input delayed by 256: zero first, then 1; the wet ramp starts after 256 samples.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(out[std::size_t(i)], 0.0f) << i;
  const float end = 0.3f * 1.0f + 0.7f * -1.0f;
  // The ramp begins after the 256 samples of latency and takes 480 steps, so this sample is the
  // first at the final mix of 0.3 - 0.7 = -0.4. Sample 300 is still on its way down from the dry
  // signal's 1.
  EXPECT_NEAR(out[256 + 479], end, 1e-5f);
  EXPECT_GT(out[300], end);
  EXPECT_NEAR(out[1999], end, 1e-6f);
}

TEST(Node, PeaksAccumulateUntilTaken) {
  ModuleNode node("m", delayModule(0));
  node.prepare(48000.0, 8);
  std::vector<float> a = {0.1f, -0.5f, 0.2f, 0.0f};
  std::vector<float> b = {0.3f, 0.0f, 0.0f, 0.0f};
  float* pa[1] = {a.data()};
  float* pb[1] = {b.data()};
  node.process(pa, 1, 4, Transport{}, nullptr);
  node.process(pb, 1, 4, Transport{}, nullptr);
  // The largest absolute value over both blocks is 0.5, from the -0.5 in the first; the quieter
  // second block must not lower it. With one channel, channel 1 reports the same peak. Taking a
  // peak clears only its own channel, so the second read still finds 0.5 and the third finds 0.
  EXPECT_EQ(node.takePeak(0), 0.5f);
  EXPECT_EQ(node.takePeak(1), 0.5f);
  EXPECT_EQ(node.takePeak(0), 0.0f);
}

TEST(Node, FindNodeIsDepthFirstPreOrder) {
  ChainNode root("");
  auto inner = std::make_unique<ChainNode>("x");
  inner->addChild(std::make_unique<ModuleNode>("deep", delayModule(0)));
  root.addChild(std::move(inner));
  root.addChild(std::make_unique<ModuleNode>("deep", delayModule(1)));
  // Both nodes are called "deep". The nested one is found because the search finishes the first
  // child's subtree before it goes on to the next child, so with duplicate ids the earlier node
  // wins.
  Node* found = root.findNode("deep");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, root.child(0)->child(0));
  EXPECT_EQ(root.findNode("none"), nullptr);
}

TEST(Node, ProcessingAllocatesNothing) {
  ChainNode chain("c");
  chain.addChild(std::make_unique<ModuleNode>("iso", createModule("tso.isolator")));
  auto split = std::make_unique<SplitNode>("s");
  for (int i = 0; i < 3; ++i) split->addBand(std::make_unique<BranchNode>("b" + std::to_string(i), true));
  chain.addChild(std::move(split));
  auto parallel = std::make_unique<ParallelNode>("p");
  parallel->addBranch(std::make_unique<BranchNode>("p1", false));
  parallel->addBranch(std::make_unique<BranchNode>("p2", false));
  chain.addChild(std::move(parallel));
  // A half wet mix keeps the dry and the effect path both at work, so the check covers the two of
  // them.
  chain.setWet(0.5f);
  chain.prepare(48000.0, 512);
  Stereo buffer(512, 0.25f);
  // The checker starts only after the graph is prepared and the buffer built, since those steps do
  // allocate. From here to stop, process must show no use of anything the checker counts.
  tso::testing::RealtimeChecker checker;
  for (int i = 0; i < 20; ++i) chain.process(buffer.data(), 2, 512, Transport{}, nullptr);
  EXPECT_EQ(checker.stop(), tso::testing::RealtimeUsage{});
}

}  // namespace
}  // namespace tso
