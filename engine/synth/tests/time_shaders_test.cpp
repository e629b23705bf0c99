// The time-domain nodes: the dry path's half-block delay, and the crusher, flanger and echo of
// "flanger-delay" with the history of its input line.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/synth/engine.h"
#include "engine/synth/tests/synth_test_support.h"

namespace tessaro::audio_engine::synth {
namespace {

using testing::smallOptions;

// A note through one node: notes mixer (playTrack) -> node mixer [node] -> root.
struct NodeDesk {
  // Members are built in declaration order, which matters here: the controls and mixers need the
  // engine, and the notes mixer needs the node mixer as its parent.
  NodeDesk(const std::string& node, double lookback = NAN)
      : engine(smallOptions(64)), controls(engine, 1.0), nodeMixer(engine.track.root.get(), ""), notes(&nodeMixer, "playTrack") {
    engine.streamCache = &cache;
    controls.channel = 0;
    controls.override(73, ControlOverride{0.0, false});
    controls.override(7, ControlOverride{0.0, false});
    nodeMixer.addEffect(node, ShaderParams{&controls, 0, lookback, {}, nullptr});
  }
  void play(const std::string& source) {
    NoteRecord record;
    record.source = source;
    // The note starts a quarter of a frame into its source. The tests compare output with the
    // node's input or use constant levels, so this offset does not enter their expected values.
    record.sourceOffset = 0.25 / 44100;
    engine.track.addNote(0.0, "none", 0, &notes, record, &controls);
  }
  void set(std::uint32_t control, double value) { controls.override(control, ControlOverride{value, false}); }
  std::vector<float> input() { return slot(0); }
  std::vector<float> output() { return slot(1); }
  // Returns a copy, so a block kept by a test survives the next render. A frame takes four floats,
  // with left at 4k and right at 4k + 1.
  std::vector<float> slot(int line) {
    const float* data = engine.slotPointer(*notes.lines[static_cast<std::size_t>(line)]);
    return std::vector<float>(data, data + engine.slotFloats);
  }
  Engine engine;
  StreamCache cache;
  ControlHandler controls;
  SynthMixer nodeMixer;
  SynthMixer notes;
};

TEST(EqDelay, DelaysByHalfABlockAndStartsSilentAfterAJump) {
  NodeDesk desk("EQ-DELAY");
  testing::putRamp(desk.cache, "ramp", 20000);
  desk.play("ramp");
  std::vector<float> previous;
  for (int block = 0; block < 4; ++block) {
    // Only the time jumps while the block index runs on, so the node has to notice the break from
    // the time.
    if (block == 3) desk.engine.time += 1.0;  // a seek
    desk.engine.renderBlock();
    const auto in = desk.input(), out = desk.output();
    for (int k = 0; k < 32; ++k) {
      // The first half of the output is the second half of the previous input: frame 5 comes from
      // frame 37. After a jump it must be silent instead of replaying old audio.
      const float expected = block == 0 || block == 3 ? 0.0f : previous[4 * (32 + k)];
      ASSERT_FLOAT_EQ(out[4 * k], expected) << block << " " << k;
    }
    for (int k = 32; k < 64; ++k) ASSERT_FLOAT_EQ(out[4 * k], in[4 * (k - 32)]) << block << " " << k;
    previous = in;
  }
}

TEST(FlangerDelay, PassesTheBlockThroughWhenNothingIsOn) {
  NodeDesk desk("flanger-delay", 0.1);
  testing::putRamp(desk.cache, "ramp", 20000);
  desk.play("ramp");
  desk.engine.renderBlock();
  const auto in = desk.input(), out = desk.output();
  for (int k = 0; k < 64; ++k) {
    // Equality is exact because an idle node must copy the samples without any arithmetic on them.
    ASSERT_EQ(out[4 * k], in[4 * k]);
    ASSERT_EQ(out[4 * k + 1], in[4 * k + 1]);
    ASSERT_EQ(out[4 * k + 2], 0.0f);
    ASSERT_EQ(out[4 * k + 3], 0.0f);
  }
}

TEST(FlangerDelay, TheCrusherRoundsToItsStepWithHalvesUp) {
  struct Case {
    double sample;
    float left;
    float right;
  };
  // With a step of 0.25, 0.3 is 1.2 steps and rounds to 1, or 0.25. -0.375 is -1.5 steps and
  // rounds up to -1, while its negated right channel, 1.5 steps, rounds up to 2, or 0.5.
  for (const Case& c : {Case{0.3, 0.25f, -0.25f}, Case{-0.375, -0.25f, 0.5f}}) {
    NodeDesk desk("flanger-delay", 0.1);
    testing::putSource(desk.cache, "level", 20000, [&](std::int64_t) { return c.sample; });
    desk.set(180, 0.25);
    desk.play("level");
    desk.engine.renderBlock();
    const auto out = desk.output();
    EXPECT_FLOAT_EQ(out[0], c.left) << c.sample;
    EXPECT_FLOAT_EQ(out[1], c.right) << c.sample;
  }
}

TEST(FlangerDelay, EchoTapsBeyondTheHistoryAddNothing) {
  NodeDesk desk("flanger-delay", 0.1);  // 70 blocks of 64 frames: 0.1016 s of history
  testing::putSource(desk.cache, "level", 200000, [](std::int64_t) { return 1.0; });
  desk.set(90, 10.0);   // taps every 10 ms (plus 3 ms each)
  desk.set(91, 0.9);    // feedback: about 95 taps, of which 6 lie within the history
  desk.set(92, 0.9);    // wet
  desk.play("level");
  // 75 blocks are more than the 70 of history, so every tap within it hears the full level.
  for (int block = 0; block < 75; ++block) desk.engine.renderBlock();
  double within = 0.0;
  for (int i = 0; i <= 5; ++i) within += std::pow(0.9, i + 1);
  // The six taps add 0.9 + 0.81 + ... + 0.53, about 4.217. Dry 0.1 plus wet 0.9 * 5.217 gives
  // about 4.795.
  const float expected = static_cast<float>(0.1 + 0.9 * (1.0 + within));
  const auto out = desk.output();
  for (int k = 0; k < 64; ++k) ASSERT_NEAR(out[4 * k], expected, 1e-5) << k;

  // After a gap the history is cleared (the block's own input stays): the taps hear nothing.
  desk.engine.blockIndex += 5;
  desk.engine.renderBlock();
  const auto afterGap = desk.output();
  // With silent taps the same mix is 0.1 + 0.9 * 1, so the level returns to 1.
  for (int k = 0; k < 64; ++k) ASSERT_NEAR(afterGap[4 * k], 1.0f, 1e-6) << k;
}

TEST(FlangerDelay, TheFlangerMixesTwoDelayedTaps) {
  NodeDesk desk("flanger-delay", 0.1);
  testing::putRamp(desk.cache, "ramp", 200000);
  desk.set(20, 1000.0 / 44100 * 10);  // 10 frames
  desk.set(21, 0.0);                  // no sweep: both taps 10 frames back
  desk.play("ramp");
  for (int block = 0; block < 3; ++block) desk.engine.renderBlock();
  const auto in = desk.input(), out = desk.output();
  // The first ten frames reach back into the previous block, so the comparison starts at frame 10.
  // Both taps land on the same frame, and their mix is that frame unchanged.
  for (int k = 10; k < 64; ++k) ASSERT_NEAR(out[4 * k], in[4 * (k - 10)], 1e-6) << k;
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
