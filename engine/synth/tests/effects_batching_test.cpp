// Effects batching and pipelined blocks against a host that processes on a thread of its own:
// the pipelined blocks come out as the synchronous render does, blocks stay pending while their
// jobs are queued, every ticket is redeemed once, and latencies reach their blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "engine/synth/engine.h"
#include "engine/synth/tests/async_effects_host.h"
#include "engine/synth/tests/synth_test_support.h"

namespace tessaro::audio_engine::synth {
namespace {

using testing::AsyncEffectsHost;

// A master with its effects lane and two track channels with theirs; each channel plays a sine.
struct LaneDesk {
  explicit LaneDesk(IEffectsHost& host, bool uneven = false)
      : engine(testing::smallOptions(128)),
        masterControls(engine, 1.0),
        first(engine.track.root.get(), ""),
        input(&first, "") {
    engine.streamCache = &cache;
    engine.effectsHost = &host;
    masterControls.channel = AsyncEffectsHost::kMasterLane;
    first.addEffect("VST", ShaderParams{&masterControls, 0, NAN, {}, nullptr});
    for (std::int32_t channel = 0; channel < 2; ++channel) {
      controls.push_back(std::make_unique<ControlHandler>(engine, 1.0));
      controls.back()->channel = channel;
      channels.push_back(std::make_unique<SynthMixer>(&input, ""));
      // Uneven: the second channel's lane sits one pass later.
      if (uneven && channel == 1) channels.back()->addEffect("pass-through", ShaderParams{});
      channels.back()->addEffect("VST", ShaderParams{controls.back().get(), 0, NAN, {}, nullptr});
      noteMixers.push_back(std::make_unique<SynthMixer>(channels.back().get(), "playTrack"));
      const std::string key = "sine" + std::to_string(channel);
      testing::putSine(cache, key, 100000, 300.0 * (channel + 1));
      NoteRecord record;
      record.source = key;
      record.channel = channel;
      engine.track.addNote(0.0, "none", static_cast<std::uint32_t>(channel), noteMixers.back().get(), record,
                           controls.back().get());
    }
  }

  // Renders `blocks` blocks, delivering each block in order once it is no longer pending (as
  // the controller does), then flushes; returns the delivered left samples.
  std::vector<float> render(int blocks, std::vector<std::vector<bool>>* pendingAfter = nullptr) {
    std::vector<float> out;
    std::deque<std::int64_t> pending;
    auto deliver = [&] {
      while (!pending.empty() && !engine.isBlockPending(pending.front())) {
        engine.applyLatencyAt(pending.front());
        const float* block = engine.takeOutput(pending.front());
        const auto left = testing::outputLeft(block, engine.options.blockSize);
        out.insert(out.end(), left.begin(), left.end());
        latencies.push_back({engine.hostLatency, engine.mixerLatency});
        pending.pop_front();
      }
    };
    for (int b = 0; b < blocks; ++b) {
      pending.push_back(engine.renderBlock());
      if (pendingAfter != nullptr) {
        std::vector<bool> flags;
        for (std::int64_t index = 0; index <= b; ++index) flags.push_back(engine.isBlockPending(index));
        pendingAfter->push_back(flags);
      }
      deliver();
    }
    engine.flush();
    deliver();
    return out;
  }

  Engine engine;
  StreamCache cache;
  ControlHandler masterControls;
  SynthMixer first;
  SynthMixer input;
  std::vector<std::unique_ptr<ControlHandler>> controls;
  std::vector<std::unique_ptr<SynthMixer>> channels;
  std::vector<std::unique_ptr<SynthMixer>> noteMixers;
  std::vector<std::pair<double, double>> latencies;
};

std::vector<float> synchronousReference(int blocks) {
  AsyncEffectsHost host(false, false);
  LaneDesk desk(host);
  desk.engine.batching = 0;
  const auto out = desk.render(blocks);
  EXPECT_GT(host.synchronousBlocks, 0);
  float peak = 0.0f;
  for (float value : out) peak = std::max(peak, std::fabs(value));
  EXPECT_GT(peak, 0.1f);
  return out;
}

TEST(EffectsBatching, PipelinedBlocksComeOutAsTheSynchronousRenderAndStayPendingWhileQueued) {
  constexpr int kBlocks = 8;
  const auto reference = synchronousReference(kBlocks);
  AsyncEffectsHost host(true, true);
  LaneDesk desk(host);
  desk.engine.batchingActive = 1;
  desk.engine.pipelined = 1;
  std::vector<std::vector<bool>> pendingAfter;
  const auto out = desk.render(kBlocks, &pendingAfter);
  ASSERT_EQ(out.size(), reference.size());
  EXPECT_EQ(std::memcmp(out.data(), reference.data(), out.size() * sizeof(float)), 0);
  // Two jobs stay queued after each block; block 0's tail is finished while block 2 renders and
  // its master lane completes with the next master block, so it is delivered after block 3.
  EXPECT_EQ(pendingAfter[1], (std::vector<bool>{true, true}));
  EXPECT_TRUE(pendingAfter[2][1] && pendingAfter[2][2]);
  EXPECT_FALSE(pendingAfter[3][0]);
  EXPECT_TRUE(pendingAfter[3][2] && pendingAfter[3][3]);
  EXPECT_EQ(desk.engine.jobs.size(), 0u);  // flushed
  EXPECT_GE(desk.engine.pipelinedBlocks, kBlocks - 1);
  EXPECT_EQ(desk.engine.oneGoBlocks, 0);
  EXPECT_EQ(desk.engine.conflicts, 0);
  // Every ticket was redeemed once; the track lanes never ran synchronously.
  EXPECT_EQ(host.outstanding(), 0u);
  EXPECT_GT(host.issued(), kBlocks);
  EXPECT_EQ(host.synchronousBlocks, 0);
  // The latencies of every block reached the block as it was delivered.
  ASSERT_EQ(desk.latencies.size(), static_cast<std::size_t>(kBlocks));
  for (const auto& [hostLatency, mixerLatency] : desk.latencies) {
    EXPECT_DOUBLE_EQ(hostLatency, AsyncEffectsHost::kLaneLatency / 44100.0);
    EXPECT_DOUBLE_EQ(mixerLatency, AsyncEffectsHost::kMixerLatency / 44100.0);
  }
}

TEST(EffectsBatching, LanesAtDifferentPassesAreNotPipelined) {
  AsyncEffectsHost host(true, true);
  LaneDesk desk(host, true);
  desk.engine.batchingActive = 1;
  desk.engine.pipelined = 1;
  desk.render(4);
  EXPECT_EQ(desk.engine.pipelinedBlocks, 0);
  EXPECT_EQ(desk.engine.drainedBlocks, 4);
  EXPECT_EQ(desk.engine.oneGoBlocks, 4) << "no pass to split at: every block in one go";
  EXPECT_EQ(host.outstanding(), 0u);
}

TEST(EffectsBatching, BatchedTrackLanesAndAnAsynchronousMasterGiveTheSynchronousBlocks) {
  constexpr int kBlocks = 5;
  const auto reference = synchronousReference(kBlocks);
  AsyncEffectsHost host(false, false);
  LaneDesk desk(host);
  desk.engine.batchingActive = 1;
  const auto out = desk.render(kBlocks);
  EXPECT_EQ(std::memcmp(out.data(), reference.data(), out.size() * sizeof(float)), 0);
  // The master lane went as an asynchronous request, never through processAudio.
  EXPECT_EQ(host.synchronousMasterBlocks, 0);
  EXPECT_EQ(host.asyncMasterBlocks(), kBlocks);
  EXPECT_EQ(host.outstanding(), 0u);
}

TEST(EffectsBatching, AMasterRequestWhoseLineWasReclaimedStillMixesIntoTheRing) {
  AsyncEffectsHost host(false, false);
  LaneDesk desk(host);
  desk.engine.batchingActive = 1;
  desk.engine.renderBlock();
  ASSERT_TRUE(desk.engine.masterRequest);
  EXPECT_TRUE(desk.engine.isBlockPending(0));
  TrackLineInfo* line = desk.engine.masterRequest->line.line;
  desk.engine.pool.claim(*line, line->pass, 7);  // another run: the request's slot is no longer its own
  float* ring = desk.engine.ring;
  std::vector<float> before(ring, ring + desk.engine.slotFloats);
  desk.engine.flush();
  EXPECT_FALSE(desk.engine.isBlockPending(0));
  bool changed = false;
  for (std::int64_t i = 0; i < desk.engine.slotFloats; i += 4) changed |= ring[i] != before[i];
  EXPECT_TRUE(changed);
  EXPECT_EQ(host.outstanding(), 0u);
}

TEST(EffectsBatching, LatencyRecordsOlderThanSixtyFourBlocksAreDropped) {
  AsyncEffectsHost host(false, false);
  LaneDesk desk(host);
  desk.engine.latencyRecords[10] = {1, 1, 2, 1};
  desk.engine.latencyRecords[40] = {1, 1, 2, 1};
  desk.engine.blockIndex = 100;
  desk.engine.beginEffectsBlock();
  EXPECT_EQ(desk.engine.latencyRecords.count(10), 0u);
  EXPECT_EQ(desk.engine.latencyRecords.count(40), 1u);
  desk.engine.applyLatencyAt(40);
  EXPECT_DOUBLE_EQ(desk.engine.hostLatency, 1 / 44100.0);
  EXPECT_DOUBLE_EQ(desk.engine.mixerLatency, 2 / 44100.0);
  EXPECT_EQ(desk.engine.latencyRecords.count(40), 0u);
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
