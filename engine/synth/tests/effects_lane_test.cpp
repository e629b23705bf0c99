// The "VST" node: one effects lane through the host, with its parameters sent only when they
// change, plug-in switches, multi-effect instances and the reset after a gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/synth/engine.h"
#include "engine/synth/shaders/vst_tracker.h"
#include "engine/synth/tests/synth_test_support.h"

namespace tessaro::audio_engine::synth {
namespace {

using testing::NullEffectsHost;
using testing::smallOptions;

// A channel mixer with a "VST" node and, below it, a mixer that plays one sine note. The engine is
// declared first because the controls and the channel are constructed from it, and members are
// initialised in declaration order.
class EffectsLaneTest : public ::testing::Test {
 protected:
  EffectsLaneTest()
      : engine(smallOptions(64)),
        controls(engine, 1.0),
        channel(engine.track.root.get(), ""),
        notes(&channel, "playTrack") {
    engine.streamCache = &cache;
    engine.effectsHost = &host;
    // Channel 3 is the lane number the host sees, so the expected calls read "reset 3" or "on 3
    // plug".
    controls.channel = 3;
    lane = channel.addEffect("VST", ShaderParams{&controls, 0, NAN, {}, nullptr});
    testing::putSine(cache, "src", 40000, 440.0);
    NoteRecord record;
    record.source = "src";
    record.channel = 3;
    note = engine.track.addNote(0.0, "none", 3, &notes, record, &controls);
  }
  // The cast is unchecked and holds because `lane` is the "VST" node. It dereferences the node's
  // state, so the tests call it after a block has been rendered.
  VSTTracker& tracker() { return static_cast<VSTTracker&>(*lane->state); }
  // rfind with position 0 matches at the start of the string and nowhere else, which makes this a
  // prefix test. The calls keep their order.
  std::vector<std::string> callsOf(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& call : host.calls) {
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
    }
    return out;
  }
  // The controls receive the address of the member `list`, so it has to outlive the call; a later
  // setList refills the same object.
  void setList(std::vector<ControlListEntry> entries) {
    list.assign(std::move(entries));
    controls.setControlList(&list);
  }

  Engine engine;
  StreamCache cache;
  NullEffectsHost host;
  ControlHandler controls;
  ControlList list;
  SynthMixer channel;
  SynthMixer notes;
  EffectShaderInfo* lane = nullptr;
  SynthNote* note = nullptr;
};

TEST_F(EffectsLaneTest, TheFirstBlockIsAGapThatResetsTheLaneAndSendsEverything) {
  host.scale = 0.5f;
  engine.renderBlock();
  EXPECT_EQ(callsOf("reset"), (std::vector<std::string>{"reset 3"}));
  ASSERT_EQ(host.parameterCalls.size(), 1u);
  // 18 is the number of built-in parameters, so index 17 further down is the last of them.
  ASSERT_EQ(host.parameterCalls[0].size(), 18u);
  EXPECT_EQ(host.parameterCalls[0][0].parameterName, "effect_block_enabled");
  EXPECT_EQ(host.parameterCalls[0][0].parameterId, "effect_block_enabled");
  EXPECT_TRUE(host.parameterCalls[0][0].hasParameterId);
  EXPECT_EQ(host.parameterCalls[0][17].parameterName, "production_effects_limiter_envelope_mode");
  // The lane's output is the host's processing of its input.
  const auto in = testing::lineLeft(engine, *notes.lines[0]);
  const auto out = testing::lineLeft(engine, *notes.lines[1]);
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_FLOAT_EQ(out[i], 0.5f * in[i]);
  EXPECT_EQ(tracker().limiterReductionGain, 0.5);
  EXPECT_EQ(tracker().trackCompressorReductionGain, 0.25);

  // Unchanged values are not sent again; the list may be empty.
  engine.renderBlock();
  // The host is called again even though nothing changed: the second call carries an empty list
  // instead of being left out.
  ASSERT_EQ(host.parameterCalls.size(), 2u);
  EXPECT_TRUE(host.parameterCalls[1].empty());
  EXPECT_EQ(callsOf("reset").size(), 1u);

  // A skipped block is a gap again.
  engine.blockIndex += 1;
  // Two blocks were rendered, so the index went from 2 to 3 and block 2 never reached the lane.
  // Its last block is no longer the one directly before, which brings a second reset and all 18
  // values again.
  engine.renderBlock();
  EXPECT_EQ(callsOf("reset").size(), 2u);
  EXPECT_EQ(host.parameterCalls.back().size(), 18u);
}

TEST_F(EffectsLaneTest, AChangedValueIsSentOnceAndNaNEveryBlock) {
  engine.renderBlock();
  controls.override(300, ControlOverride{0.7, false});
  controls.override(213, ControlOverride{0.0, true});  // blank: NaN
  engine.renderBlock();
  engine.renderBlock();
  ASSERT_EQ(host.parameterCalls.size(), 3u);
  auto names = [](const std::vector<ParameterChange>& changes) {
    std::vector<std::string> out;
    for (const auto& change : changes) out.push_back(change.parameterName);
    return out;
  };
  // Changes come in the order of the built-in parameters, not of the overrides: 300, the
  // compressor amount, was set first but is listed second.
  EXPECT_EQ(names(host.parameterCalls[1]),
            (std::vector<std::string>{"effect_block_dry_wet", "track_compressor_amount"}));
  // NaN is unequal even to itself, so it never matches the value last sent and goes out again,
  // while the settled 0.7 does not.
  EXPECT_EQ(names(host.parameterCalls[2]), (std::vector<std::string>{"effect_block_dry_wet"}));
  EXPECT_TRUE(tracker().compressorOn);
}

// The value counts as on when it equals 1 and as off otherwise, and the host is told when that
// state changes. 0.999 sends nothing because the plug-in starts as off, the repeated 1.0 sends
// nothing new, and 2.0 switches it off.
TEST_F(EffectsLaneTest, APluginSwitchNeedsExactlyOne) {
  host.plugins = {"plug"};
  setList({{"plug/tessaro-enabled", 500, 0.0, 1, 0}});
  struct Step {
    double value;
    std::vector<std::string> switches;
  };
  // The expected calls are cumulative, since the host's log is not cleared between steps.
  const Step steps[] = {
      {0.999, {}}, {1.0, {"on 3 plug"}}, {1.0, {"on 3 plug"}}, {2.0, {"on 3 plug", "off 3 plug"}},
  };
  for (const Step& step : steps) {
    controls.override(500, ControlOverride{step.value, false});
    engine.renderBlock();
    std::vector<std::string> switches = callsOf("on ");
    // The "off" calls are appended after all "on" calls, so this list shows which switches were
    // sent, not how the two kinds interleave.
    for (const auto& off : callsOf("off ")) switches.push_back(off);
    EXPECT_EQ(switches, step.switches) << step.value;
  }
}

TEST_F(EffectsLaneTest, APluginParameterIsSentUnderItsKeyAndSharedKeysShareTheirSendState) {
  host.plugins = {"plug"};
  setList({{"plug/gain", 501, 0.25, 1, 0}, {"plug/gain", 502, 0.25, 1, 0}, {"absent/gain", 503, 1.0, 1, 0}});
  engine.renderBlock();
  const auto& first = host.parameterCalls.back();
  // 18 built-ins plus one "gain". The entry for "absent" adds nothing, as the host has no such
  // plug-in, though its key is still tracked below.
  ASSERT_EQ(first.size(), 19u);  // the second entry with the same key finds it sent
  EXPECT_EQ(first[18].parameterId, "");
  EXPECT_EQ(first[18].parameterName, "gain");
  EXPECT_EQ(first[18].pluginId, "plug");
  EXPECT_TRUE(first[18].hasPluginId);
  EXPECT_EQ(first[18].value, 0.25);
  EXPECT_EQ(tracker().parameterNames.size(), 20u);  // 18 built-ins, "plug/gain", "absent/gain"

  // A new list in another order keeps what was sent under each key.
  setList({{"absent/gain", 503, 1.0, 1, 0}, {"plug/gain", 501, 0.25, 1, 0}});
  engine.renderBlock();
  // What was sent is remembered by key and not by position; otherwise the swapped entries would
  // look changed and be sent again.
  EXPECT_TRUE(host.parameterCalls.back().empty());
}

// fxA has no control and gets "8=0.000000", after the addressed fxB. Unlike lane parameters, these
// go out in both blocks although nothing changed. The "-1" of "cutoff-1" does not reach the host.
TEST_F(EffectsLaneTest, MultiEffectInstancesThatNoControlAddressesGetTheirDefault) {
  host.instances = {"fxA", "fxB"};
  setList({{"fxB/cutoff-1", 600, 0.5, 2, 0}});
  engine.renderBlock();
  engine.renderBlock();
  EXPECT_EQ(callsOf("multi"), (std::vector<std::string>{"multi 3 fxB cutoff=0.500000", "multi 3 fxA 8=0.000000",
                                                        "multi 3 fxB cutoff=0.500000", "multi 3 fxA 8=0.000000"}));
}

TEST_F(EffectsLaneTest, BatchedLanesDeferBuiltInChangesButNotPluginChanges) {
  engine.alwaysBatch = 1;
  engine.batchingActive = 1;
  host.plugins = {"plug"};
  engine.renderBlock();
  // The built-in changes travelled with the batch and were sent before it was processed.
  ASSERT_EQ(host.parameterCalls.size(), 1u);
  EXPECT_EQ(host.parameterCalls[0].size(), 18u);
  EXPECT_EQ(host.processed, 1);
  setList({{"plug/gain", 501, 0.25, 1, 0}});
  engine.renderBlock();
  // The second block adds one call, for the plug-in change alone. The built-ins had nothing new,
  // and a batched lane with an empty list causes no setParameters call, unlike a lane that is not
  // batched.
  ASSERT_EQ(host.parameterCalls.size(), 2u);
  EXPECT_EQ(host.parameterCalls[1].size(), 1u);
  EXPECT_TRUE(host.parameterCalls[1][0].hasPluginId);
}

TEST_F(EffectsLaneTest, WithoutAHostTheBlockFails) {
  engine.effectsHost = nullptr;
  try {
    engine.renderBlock();
    // FAIL returns from the test and does not throw, so the handler below cannot swallow it.
    FAIL() << "expected an error";
  } catch (const std::runtime_error& error) {
    // The message is compared as a prefix, so it may carry further text after this part.
    EXPECT_EQ(std::string(error.what()).rfind("shdr_VST: no effects host installed (Engine.effectsHost)", 0), 0u);
  }
}

// A second slash ends the second part: "plug/param/more" gives "plug" and "param", and "more" is
// dropped. Without a slash the whole name is the first part and the second is empty.
TEST(EffectPaths, SplitAtTheFirstSlash) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"plug/param", "plug", "param"}, {"plug/param/more", "plug", "param"}, {"plain", "plain", ""},
      {"/lead", "", "lead"},           {"trail/", "trail", ""},
  };
  for (const auto& [name, first, second] : cases) {
    const auto [a, b] = splitEffectPath(name);
    EXPECT_EQ(a, first) << name;
    EXPECT_EQ(b, second) << name;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
