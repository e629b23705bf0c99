// The render path's rule: once a desk plays, rendering a block and delivering it to the device
// ring allocates nothing and waits on no lock, on the render thread and on the pool's workers that
// run its pass groups, while notes start and end, controls are overridden and an effects host
// processes the lanes.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engine/synth/synth_controller.h"
#include "engine/synth/tests/synth_test_support.h"
#include "testing/realtime/realtime_checker.h"

namespace tessaro::audio_engine::synth {
namespace {

using tso::testing::CountedThreads;
using tso::testing::RealtimeChecker;
using tso::testing::RealtimeUsage;

// A device ring of fixed buffers.
class FixedSink : public BlockSink {
 public:
  FixedSink() : buffer(4096, 0.0f) {}
  Buffer nextBuffer() override { return Buffer{buffer.data(), static_cast<std::int64_t>(buffer.size())}; }
  void commit(const BlockCommit&) override { ++commits; }
  std::vector<float> buffer;
  int commits = 0;
};

// Passes the audio through, reports a latency for every block, as a live host does, and keeps no
// record of what it was asked.
class PassThroughHost : public IEffectsHost {
 public:
  bool canInitializeProcessAudio() override { return true; }
  bool canResetProcessing() override { return true; }
  LatencyInfo initializeProcessAudio(std::int32_t) override { return {64.0, 128.0, true}; }
  void resetProcessing(std::int32_t) override {}
  std::vector<std::string> getMultiEffectInstances(std::int32_t) override { return {}; }
  void setMultiEffectParameters(std::int32_t, const std::string&, const std::vector<MultiEffectParameter>&) override {}
  void setParameters(std::int32_t, const std::vector<ParameterChange>&) override {}
  void enablePluginProcessing(std::int32_t, const std::string&, bool) override {}
  void processLoopcloudAudio(float*, float*, std::int32_t, const Transport&) override {}
  std::optional<LaneResult> processAudio(std::int32_t, float*, float*, std::int32_t, const Transport&,
                                         std::vector<ParameterChange>&) override {
    return LaneResult{0.5, 0.25, 1.0, 1.0};
  }
  bool hasPlugin(std::int32_t, const std::string&) override { return false; }
  std::optional<std::string> multiEffectInstanceName(std::int32_t, const std::string&) override { return std::nullopt; }
};

// As PassThroughHost, with multi-effect instances and a hosted plug-in on every lane, named as
// hosts name them (longer than a string keeps in place). It answers the render path's questions
// into the caller's buffers, as a real-time host does.
class EffectsRackHost : public PassThroughHost {
 public:
  std::vector<std::string> getMultiEffectInstances(std::int32_t) override {
    return {kInstances.begin(), kInstances.begin() + static_cast<std::ptrdiff_t>(instanceCount)};
  }
  void multiEffectInstancesInto(std::int32_t, MultiEffectInstances& instances) override {
    instances.clear();
    for (std::size_t i = 0; i < instanceCount; ++i) instances.push(kInstances[i]);
  }
  bool hasPlugin(std::int32_t, const std::string&) override { return true; }
  std::optional<std::string> multiEffectInstanceName(std::int32_t, const std::string&) override {
    return kInstances[0];
  }
  bool multiEffectInstanceNameInto(std::int32_t, const std::string&, std::string& instance) override {
    instance.assign(kInstances[0]);
    return true;
  }
  // The lanes' instances are the first instanceCount: records that change the multi-effects empty
  // the list, shrink it and grow it back.
  std::size_t instanceCount = 1;
  static inline const std::array<std::string, 3> kInstances{"multi-effect-instance-0001", "multi-effect-instance-0002",
                                                            "multi-effect-instance-0003"};
};

struct DeskCase {
  const char* name;
  std::int32_t workers;
  std::int32_t channels;  // track channels with a note each, from channel 0
  bool effectsHost;
  bool notesPerBlock;      // a short note starts on some channel every block
  bool overridesPerBlock;  // controls are overridden and released between blocks
  bool voiceOver;
  std::uint8_t fastEq;
  // The control list binds a plug-in's parameters and switch and a multi-effect's parameter, the
  // host has both, and they and the built-in effect parameters are overridden every block.
  bool effectControls = false;
  // The plug-in is switched off and on again, and an override-only multi-effect parameter comes and
  // goes, every other block; the lanes' multi-effect instances go from three to one, none and two.
  bool effectsComeAndGo = false;
};

const DeskCase kDeskCases[] = {
    {"three channels with voice-over, fast equaliser", 1, 3, false, false, false, true, 1},
    {"13 channels, effects host, notes and overrides, one worker", 1, 13, true, true, true, false, 0},
    {"13 channels, effects host, notes and overrides, eight workers", 8, 13, true, true, true, false, 0},
    {"13 channels with voice-over, effects host, notes and overrides, eight workers, fast equaliser", 8, 13, true,
     true, true, true, 1},
    {"13 channels, effects host with plug-in and multi-effect controls, one worker", 1, 13, true, true, true, false, 0,
     true},
    {"13 channels, effects host with plug-in and multi-effect controls, eight workers", 8, 13, true, true, true, false,
     0, true},
    {"13 channels, effects host with a plug-in switched and a multi-effect parameter addressed every other block", 1, 13,
     true, true, true, false, 0, true, true},
};

const std::vector<ControlListEntry> kControls = {
    {"volume", 7, 0.0, 0, 0},          {"pan", 10, 0.5, 0, 0},           {"attack", 73, 5.0, 0, 0},
    {"eq_band_width", 103, 0.5, 0, 0}, {"eq-mid", 107, 1.0, 0, 0},       {"eq_low_frequency", 109, 200, 0, 0},
    {"eq_low_width", 110, 0.5, 0, 0},  {"eq_high_frequency", 111, 5000, 0, 0}, {"eq_high_width", 112, 0.5, 0, 0}};

const std::vector<ControlListEntry> kEffectControls = {
    {"com.example.stereo-widener/width", 400, 0.5, 1, 0},
    {"com.example.stereo-widener/tessaro-enabled", 401, 1.0, 1, 0},
    {"delay-effect-with-feedback/mix-1", 402, 0.5, 2, 0},
    {"delay-effect-with-feedback/feedbackintensity-2", 403, 0.5, 2, 1}};

// Between blocks, as the play code does: every block a short note somewhere, and overrides that
// come and go (the spectral compression, the filter sweep, the flanger, the sidechain).
void changeBetweenBlocks(SynthController& controller, const DeskCase& c, int block) {
  const double d = controller.engine()->blockDuration;
  const std::int32_t channel = block % c.channels;
  if (c.notesPerBlock) {
    NoteRecord record;
    record.channel = channel;
    record.source = block % 2 == 0 ? "low" : "high";
    record.sourceOffset = 0.01 * block;
    const double start = controller.engine()->time + d;
    controller.addNote(start, record, start + 2 * d, 0.0);
  }
  if (c.overridesPerBlock) {
    controller.overrideControl(channel, 160, ControlOverride{1.0, false});
    controller.overrideControl(channel, 161, ControlOverride{0.5, false});
    controller.overrideControl(channel, 162, ControlOverride{0.5 + 0.01 * block, false});
    controller.overrideControl(channel, 163, ControlOverride{1.0, false});
    controller.overrideControl(channel, 164, ControlOverride{3.0, false});
    controller.overrideControl((channel + 1) % c.channels, 113, ControlOverride{0.1 * (block % 5), false});
    controller.overrideControl((channel + 2) % c.channels, 90, ControlOverride{40.0, false});
    controller.overrideControl((channel + 3) % c.channels, 167, ControlOverride{-20.0, false});
    controller.releaseOverride((channel + c.channels - 1) % c.channels, 160);
  }
  if (c.effectControls) {
    controller.overrideControl(channel, 400, ControlOverride{0.01 * (block % 50), false});
    controller.overrideControl(channel, 402, ControlOverride{0.02 * (block % 25), false});
    controller.overrideControl(channel, 213, ControlOverride{0.03 * (block % 20), false});
    controller.overrideControl(channel, 316, ControlOverride{static_cast<double>(block % 2), false});
  }
  if (c.effectsComeAndGo) {
    for (std::int32_t lane = 0; lane < c.channels; ++lane) {
      controller.overrideControl(lane, 401, ControlOverride{static_cast<double>(block % 2), false});
      if (block % 2 == 0) {
        controller.overrideControl(lane, 403, ControlOverride{0.25, false});
      } else {
        controller.releaseOverride(lane, 403);
      }
    }
  }
}

TEST(RealtimeRender, APlayingDeskRendersBlocksWithoutAllocatingOrWaiting) {
  for (const DeskCase& c : kDeskCases) {
    SCOPED_TRACE(c.name);
    SynthControllerOptions options;
    options.synth.blockSize = 2048;
    StreamCache cache;
    testing::putSine(cache, "low", 600000, 220.0, 0.4);
    testing::putSine(cache, "high", 600000, 660.0, 0.3);
    StudioChannelsOptions desk;
    desk.voiceOverSidechain = c.voiceOver;
    desk.useEffectsHost = c.effectsHost;
    PassThroughHost plainHost;
    EffectsRackHost rackHost;
    IEffectsHost& host = c.effectControls ? rackHost : plainHost;
    std::vector<ControlListEntry> controls = kControls;
    if (c.effectControls) controls.insert(controls.end(), kEffectControls.begin(), kEffectControls.end());
    SynthController controller(options);
    controller.setup(desk, controls, &cache, 44100.0, c.workers);
    if (c.effectsHost) controller.engine()->effectsHost = &host;
    FixedSink sink;
    controller.blockSink = &sink;
    controller.skipSourceCheck = true;
    controller.deferDelivery = true;
    controller.start({});
    controller.engine()->fastEq = c.fastEq;
    const double d = controller.engine()->blockDuration;
    for (std::int32_t channel = 0; channel < c.channels; ++channel) {
      NoteRecord record;
      record.channel = channel;
      record.source = channel % 2 == 0 ? "low" : "high";
      record.sourceOffset = 0.1 * channel;
      controller.addNote(d, record, 0.0, 0.0);
    }
    controller.overrideControl(0, 90, ControlOverride{40.0, false});
    controller.overrideControl(0, 91, ControlOverride{0.5, false});
    controller.overrideControl(0, 92, ControlOverride{0.3, false});
    controller.overrideControl(1, 167, ControlOverride{-20.0, false});
    // Warm-up: lines claimed, scratch buffers and transforms made, notes started and ended on
    // every channel, the pool's workers started.
    double until = d;
    int block = 0;
    const auto instancesOf = [&](int at) {
      if (c.effectsComeAndGo) rackHost.instanceCount = std::array<std::size_t, 4>{3, 1, 0, 2}[at % 4];
    };
    for (; block < 3 * c.channels + 8; ++block) {
      changeBetweenBlocks(controller, c, block);
      instancesOf(block);
      until += d;
      controller.renderUntil(until);
    }
    for (const int last = block + 40; block < last; ++block) {
      changeBetweenBlocks(controller, c, block);
      instancesOf(block);
      until += d;
      RealtimeChecker checker(CountedThreads::every);
      controller.renderUntil(until);
      const RealtimeUsage usage = checker.stop();
      EXPECT_EQ(usage, RealtimeUsage{}) << "block " << block;
      if (usage != RealtimeUsage{}) break;
    }
    EXPECT_GT(sink.commits, 40);
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
