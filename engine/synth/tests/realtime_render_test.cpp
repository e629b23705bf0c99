// The render thread's rule: once a desk plays, rendering and delivering a block to the device
// ring allocates nothing and waits on no lock.
#include <gtest/gtest.h>

#include <vector>

#include "engine/synth/synth_controller.h"
#include "engine/synth/tests/synth_test_support.h"
#include "testing/realtime/realtime_checker.h"

namespace tessaro::audio_engine::synth {
namespace {

// A device ring of fixed buffers.
class FixedSink : public BlockSink {
 public:
  FixedSink() : buffer(4096, 0.0f) {}
  Buffer nextBuffer() override { return Buffer{buffer.data(), static_cast<std::int64_t>(buffer.size())}; }
  void commit(const BlockCommit&) override { ++commits; }
  std::vector<float> buffer;
  int commits = 0;
};

TEST(RealtimeRender, APlayingDeskRendersBlocksWithoutAllocatingOrWaiting) {
  SynthControllerOptions options;
  options.synth.blockSize = 2048;
  StreamCache cache;
  testing::putSine(cache, "low", 400000, 220.0, 0.4);
  testing::putSine(cache, "high", 400000, 660.0, 0.3);
  StudioChannelsOptions desk;
  desk.voiceOverSidechain = true;
  SynthController controller(options);
  controller.setup(desk, {{"eq_band_width", 103, 0.5, 0, 0}, {"eq-mid", 107, 1.0, 0, 0}}, &cache, 44100.0, 1);
  FixedSink sink;
  controller.blockSink = &sink;
  controller.skipSourceCheck = true;
  controller.deferDelivery = true;
  controller.start({});
  controller.engine()->fastEq = 1;
  const double d = controller.engine()->blockDuration;
  for (std::int32_t channel : {0, 1, 12}) {
    NoteRecord record;
    record.channel = channel;
    record.source = channel == 1 ? "high" : "low";
    controller.addNote(d, record, 0.0, 0.0);
  }
  controller.overrideControl(0, 90, ControlOverride{40.0, false});
  controller.overrideControl(0, 91, ControlOverride{0.5, false});
  controller.overrideControl(0, 92, ControlOverride{0.3, false});
  controller.overrideControl(1, 167, ControlOverride{-20.0, false});
  // Warm-up: lines claimed, scratch buffers and FFT plans made, notes started.
  double until = 4 * d;
  controller.renderUntil(until);
  for (int block = 0; block < 8; ++block) {
    until += d;
    tso::testing::RealtimeChecker checker;
    controller.renderUntil(until);
    const tso::testing::RealtimeUsage usage = checker.stop();
    EXPECT_EQ(usage, tso::testing::RealtimeUsage{}) << "block " << block;
  }
  EXPECT_GT(sink.commits, 8);
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
