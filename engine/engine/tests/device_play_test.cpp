// A live play as the session hears it: the device output over the engine, its render callback
// pulled by the test faster than real time, awaiting the play's anchor from the start timing. A
// dry, unstretched play of one generated tone is the tone from the anchor on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/engine/device/device_output.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/tests/application_pump.h"
#include "engine/schedule/tests/schedule_fixture.h"

namespace tessaro::audio_engine::engine {
namespace {

using namespace std::chrono_literals;

// The mixer's equaliser delays the output by this many frames.
constexpr double kEqualiserLatencyFrames = 1024.0;

struct HeardBlock {
  BlockMetadata meta;
  std::vector<float> left;
  std::vector<float> right;
};

using testing::ApplicationPump;

class DevicePlayTest : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(DevicePlayTest, ADryUnstretchedPlayThroughTheDeviceIsTheSourceFromItsAnchorOn) {
  codec::testing::TempFolder folder;
  const auto source = codec::testing::makeTone(folder.file("tone.wav"), 44100, 2, 16.0, {"-c:a", "pcm_s16le"});
  timeline::fixtures::ProjectRecords records;
  timeline::fixtures::AudioShape shape;
  shape.beats = 32;
  records.addAudio("a0", shape)["filePath"] = source.string();
  records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
  records.addMixTrack("m0", "a0");

  EngineOptions options;
  options.messageThread = GetParam();
  // The render may run ahead of real time: it never passes what the feed covers.
  options.live.waitForCoverage = true;
  // Destroyed in reverse: the device output, the pump, then the engine (which serves its own queue
  // in 'caller' mode while it closes).
  auto owned = std::make_unique<Engine::Impl>(std::move(options));
  Engine::Impl& engine = *owned;
  std::unique_ptr<ApplicationPump> pump;
  if (GetParam() == kMessageThreadCaller) pump = std::make_unique<ApplicationPump>(engine);
  ASSERT_TRUE(engine.loadProject(records.changeSet()).accepted);
  std::unique_ptr<DeviceOutput> output = DeviceOutput::openNull(engine, kBlockFrames, nullptr);
  engine.requestPlay(PlayOptions{});
  // The session awaits the play once its start timing names the first segment.
  for (int wait = 0; wait < 20000 && !engine.lastTiming().flag; ++wait) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(engine.lastTiming().flag);
  const auto anchor = static_cast<std::uint64_t>(engine.lastTiming().values[0]);
  output->awaitPlay(anchor);

  // One block per callback; a callback that delivered nothing new is left out.
  std::vector<HeardBlock> heard;
  std::vector<float> left(kBlockFrames);
  std::vector<float> right(kBlockFrames);
  std::uint64_t delivered = 0;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!output->status().ended && std::chrono::steady_clock::now() < until) {
    output->render(left.data(), right.data(), kBlockFrames);
    const DeviceStatus status = output->status();
    if (status.framesDelivered == delivered) {
      std::this_thread::sleep_for(200us);
      continue;
    }
    ASSERT_EQ(status.framesDelivered, delivered + kBlockFrames);
    delivered = status.framesDelivered;
    heard.push_back({status.meta, left, right});
  }
  ASSERT_TRUE(output->status().ended) << "state " << engine.playState();
  EXPECT_EQ(output->status().anchorId, anchor);
  ASSERT_GT(heard.size(), 16.0 / kBlockSeconds);

  const schedule::ExportSchedule plan = schedule::testing::prepare(records)->plan();
  const schedule::ScheduledNote& note = plan.notes.front();
  const double noteMixStart = note.start - plan.timeOffset;
  const std::vector<float> decoded = codec::testing::ffmpegDecode(source);
  const auto sourceFrames = static_cast<long>(decoded.size() / 2);
  // The synth starts a note on a whole frame, which may move it by one: the best shift counts.
  double best = 1.0;
  std::size_t compared = 0;
  for (const long shift : {-1L, 0L, 1L}) {
    double worst = 0.0;
    std::size_t count = 0;
    for (const HeardBlock& block : heard) {
      ASSERT_EQ(block.meta.anchorId, anchor);
      const double first =
          (block.meta.mixTime - noteMixStart + note.sourcePosition) * kSampleRate - kEqualiserLatencyFrames;
      const long firstFrame = std::lround(first) + shift;
      for (long frame = 0; frame < kBlockFrames; ++frame) {
        const long at = firstFrame + frame;
        // The note's attack and release are left out.
        if (at < kBlockFrames || at >= sourceFrames - 2 * kBlockFrames) continue;
        const auto i = static_cast<std::size_t>(frame);
        worst = std::max<double>(worst, std::fabs(block.left[i] - decoded[static_cast<std::size_t>(2 * at)]));
        worst = std::max<double>(worst, std::fabs(block.right[i] - decoded[static_cast<std::size_t>(2 * at + 1)]));
        count += 2;
      }
    }
    if (worst < best) {
      best = worst;
      compared = count;
    }
  }
  EXPECT_LE(best, 1e-6);
  EXPECT_GT(compared, static_cast<std::size_t>(2 * 14 * 44100));
}

INSTANTIATE_TEST_SUITE_P(BothModes, DevicePlayTest, ::testing::Values(kMessageThreadRender, kMessageThreadCaller),
                         [](const auto& info) {
                           return std::string(info.param == kMessageThreadCaller ? "CallerMode" : "RenderMode");
                         });

}  // namespace
}  // namespace tessaro::audio_engine::engine
