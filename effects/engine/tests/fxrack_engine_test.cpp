// The effects engine: a new engine, lanes made on first use, block processing inside the lanes'
// gates, latency set-ups and compensation, resets, and parameter changes of hosted plug-ins.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "effects/engine/fxrack_engine.h"
#include "effects/foundation/settings/path_setting.h"
#include "effects/playback/tests/log_capture.h"
#include "testing/realtime/realtime_checker.h"

namespace {

// Linux lists one entry per thread of the process in this folder, so counting the entries counts
// the threads.
int processThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(FxrackEngine, StartsEmptyAndStartsNoThread) {
  // Counted before the engine exists, so threads that were already running do not matter; the
  // count must be the same with the engine alive and after its end.
  const int before = processThreadCount();
  {
    FxrackEngine engine;
    EXPECT_EQ(processThreadCount(), before);
    EXPECT_EQ(engine.getLaneCount(), 0u);
    EXPECT_EQ(engine.getTotalLatency(), 0);
    EXPECT_FALSE(engine.hasPluginHost());
    EXPECT_FALSE(engine.isOfflineRender());
    EXPECT_TRUE(engine.hasMultiEffects());
    EXPECT_FALSE(engine.getLoopcloudPlugin().isLoaded());
    EXPECT_EQ(engine.getLoopcloudPlugin().getLogSuffix(), "");
    // A new engine has the gain at 0; it is reset that brings it to 1, as the next test shows.
    EXPECT_EQ(engine.getLoopcloudOutputGain().getCurrentValue(), 0.0f);
    EXPECT_EQ(engine.getLoopcloudOutputGain().getTargetValue(), 0.0f);
  }
  EXPECT_EQ(processThreadCount(), before);
}

TEST(FxrackEngine, ResetSetsTheLoopcloudGainToOneWithA44SampleRamp) {
  FxrackEngine engine;
  engine.reset();
  // This is a copy, so stepping it below does not move the engine's own gain.
  juce::SmoothedValue<float> gain = engine.getLoopcloudOutputGain();
  EXPECT_EQ(gain.getCurrentValue(), 1.0f);
  EXPECT_EQ(gain.getTargetValue(), 1.0f);
  // The next change of the gain ramps over 44 samples.
  gain.setTargetValue(0.0f);
  // A ramp from 1 to 0 over 44 samples falls by 1/44 per step: after 43 steps about 0.023 is left,
  // and the 44th step lands on the target.
  for (int i = 0; i < 43; ++i) gain.getNextValue();
  EXPECT_GT(gain.getCurrentValue(), 0.0f);
  EXPECT_EQ(gain.getNextValue(), 0.0f);
  EXPECT_EQ(engine.getLaneCount(), 0u);
  EXPECT_EQ(engine.getTotalLatency(), 0);
}

constexpr int kBlock = 2048;

// The only non-zero sample is the first one of each channel, so the place where it comes out of a
// lane is that lane's delay in samples.
juce::AudioBuffer<float> impulseBlock() {
  juce::AudioBuffer<float> block(2, kBlock);
  block.clear();
  block.setSample(0, 0, 0.5f);
  block.setSample(1, 0, 0.5f);
  return block;
}

// Looks at the left channel alone and returns -1 for a block that is silent there.
int firstNonZero(const juce::AudioBuffer<float>& block) {
  for (int i = 0; i < block.getNumSamples(); ++i)
    if (block.getSample(0, i) != 0.0f) return i;
  return -1;
}

TEST(FxrackEngine, LanesAreMadeWhenFirstNamed) {
  FxrackEngine engine;
  // Asking for a latency or a gate does not make the lane; the count stays at 0 until processAudio
  // names it.
  EXPECT_EQ(engine.getLatency(4), 0);
  EXPECT_EQ(engine.findLaneGate(4), nullptr);
  EXPECT_EQ(engine.getLaneCount(), 0u);
  {
    const LogCapture log;
    juce::AudioBuffer<float> block = impulseBlock();
    const ProcessAudioResult result = engine.processAudio(4, block, AudioPlayhead());
    EXPECT_EQ(log.count("Creating fxrack object for lane 4"), 1);
    EXPECT_EQ(log.count("Created fxrack object for lane 4"), 1);
    EXPECT_GT(result.trackCompressorOutputGain, -100.0f);
  }
  EXPECT_NE(engine.findLaneGate(4), nullptr);
  engine.resetProcessing(7);
  engine.prepareLanes({1, 2, 4});
  // Lane 4 came from processAudio and lane 7 from resetProcessing; prepareLanes adds 1 and 2 and
  // finds 4 already there, which makes four.
  EXPECT_EQ(engine.getLaneCount(), 4u);
  EXPECT_EQ(engine.getOrCreateFxrackInstance(2), engine.getOrCreateFxrackInstance(2));
  EXPECT_EQ(engine.getPluginParameterLayout(2, juce::Uuid()), nullptr);
}

TEST(FxrackEngine, LatencySetUpCompensatesEveryLaneButTheMaster) {
  FxrackEngine engine;
  engine.prepareLanes({0, 1, 2});
  // Lane 1's limiter adds 1023 samples once it has run a block.
  engine.getOrCreateFxrackInstance(1)->setParameter(juce::Uuid::null(), "production_effects_limiter_enabled", 1.0f);
  juce::AudioBuffer<float> block = impulseBlock();
  engine.processAudio(1, block, AudioPlayhead());
  EXPECT_EQ(engine.getLatency(1), 1023);

  // With -1 no lane is the master, so the largest latency, 1023, is the first number and the
  // master's share is 0. Lane 0 has no latency of its own and is delayed by the full 1023 samples
  // to line up with lane 1.
  EXPECT_EQ(engine.initializeProcessAudio(-1), std::make_pair(1023, 0));
  block = impulseBlock();
  engine.processAudio(0, block, AudioPlayhead());
  EXPECT_EQ(firstNonZero(block), 1023);

  // With lane 1 as the master its 1023 samples move to the second number. The other lanes have no
  // latency to even out, so lane 2 passes the impulse at sample 0.
  EXPECT_EQ(engine.initializeProcessAudio(1), std::make_pair(0, 1023));
  block = impulseBlock();
  engine.processAudio(2, block, AudioPlayhead());
  EXPECT_EQ(firstNonZero(block), 0);
}

TEST(FxrackEngine, MixerSetUpCallsBackOnceForNewLanes) {
  FxrackEngine engine;
  engine.prepareLanes({0, 1});
  int calls = 0;
  const auto callback = [&calls] { ++calls; };
  EXPECT_EQ(engine.initializeMixer(0, callback), std::make_pair(0, 0));
  EXPECT_EQ(calls, 1);
  // The lanes are the same as at the last call, so the callback is not called again.
  engine.initializeMixer(0, callback);
  EXPECT_EQ(calls, 1);
  engine.prepareLanes({5});
  engine.initializeMixer(0, callback);
  EXPECT_EQ(calls, 2);
  engine.prepareLanes({6});
  // Calling an empty std::function throws bad_function_call. Lane 6 has to be new for this,
  // because without a new lane the callback is not called at all.
  EXPECT_THROW(engine.initializeMixer(0, {}), std::bad_function_call);
}

// A render thread sets up every block while lanes come from other threads (a records change
// loading a multi-effect on a new lane): the set-ups after them find room for every lane.
TEST(FxrackEngine, SetUpsAfterLanesCameFromAnotherThreadFreeNothing) {
  FxrackEngine engine;
  engine.prepareLanes({0, 1, 17});
  const auto noCallback = [] {};
  // Both set-ups run once before the measurement, so that it covers the growth from 3 to 43 lanes
  // and not the first use.
  engine.initializeProcessAudio(17);
  engine.initializeMixer(17, noCallback);
  // The thread is joined before the checker starts, so making the 40 lanes is not part of the
  // measurement.
  std::thread([&] {
    for (std::size_t lane = 20; lane < 60; ++lane) engine.getOrCreateFxrackInstance(lane);
  }).join();
  tso::testing::RealtimeChecker checker;
  // Only the two set-ups run between the checker's construction and its stop; the comparisons come
  // afterwards so that they are not counted.
  const std::pair<int, int> latencies = engine.initializeProcessAudio(17);
  engine.initializeMixer(17, noCallback);
  const tso::testing::RealtimeUsage usage = checker.stop();
  // Only the compensator's delay lines of the new lanes are made.
  EXPECT_EQ(usage.releases, 0u) << usage;
  EXPECT_EQ(latencies, std::make_pair(0, 0));
  // Three lanes from the start and lanes 20 to 59 from the thread make 43.
  EXPECT_EQ(engine.getLaneCount(), 43u);
}

TEST(FxrackEngine, AStructuralChangeRefusesOnlyItsLane) {
  FxrackEngine engine;
  engine.prepareLanes({0, 1});
  const std::shared_ptr<LaneGate> gate = engine.findLaneGate(0);
  ASSERT_TRUE(gate->beginStructuralChange());
  juce::AudioBuffer<float> held = impulseBlock();
  const ProcessAudioResult refused = engine.processAudio(0, held, AudioPlayhead());
  // A refused block yields gains of exactly 0 and keeps its samples. Lane 1 below gives a
  // compressor gain under 0, which tells a processed block from a refused one.
  EXPECT_EQ(refused.trackCompressorOutputGain, 0.0f);
  EXPECT_EQ(refused.limiterOutputGain, 0.0f);
  EXPECT_EQ(held.getSample(0, 0), 0.5f);
  juce::AudioBuffer<float> other = impulseBlock();
  EXPECT_LT(engine.processAudio(1, other, AudioPlayhead()).trackCompressorOutputGain, 0.0f);
  gate->endStructuralChange();
}

TEST(FxrackEngine, ResetRemovesLanesAndKeepsAHeldLaneAliveForItsCaller) {
  FxrackEngine engine;
  engine.prepareLanes({0, 3});
  // This pointer is what keeps lane 3 alive after the engine has dropped it.
  std::shared_ptr<Fxrack> held = engine.getOrCreateFxrackInstance(3);
  {
    const LogCapture log;
    // The open scope stands for a block still being processed: reset waits up to its 20 ms for
    // lane 3, logs it as busy and goes on, while the idle lane 0 gives no log line.
    const LaneGate::ProcessingScope busy(held->getLaneGate());
    engine.reset(std::chrono::milliseconds(20));
    EXPECT_EQ(log.count("reset: lane 3 stays busy"), 1);
    EXPECT_EQ(log.count("reset: lane 0"), 0);
  }
  // Lane 3 is removed as well, although it was busy.
  EXPECT_EQ(engine.getLaneCount(), 0u);
  EXPECT_EQ(engine.getLatency(3), 0);
  EXPECT_EQ(engine.getLatency(0), 0);
  // The caller's lane is still whole.
  juce::AudioBuffer<float> block = impulseBlock();
  held->process(block, false);
  EXPECT_EQ(held->getLaneIndex(), 3);
}

TEST(FxrackEngine, PluginParameterChangesReachTheCallbackOnlyFromTheMessageThread) {
  FxrackEngine engine;
  std::vector<std::size_t> seen;
  engine.setParameterChangedCallback(
      [&seen](std::size_t lane, const juce::Uuid&, const Parameter&) { seen.push_back(lane); });
  std::shared_ptr<Fxrack> lane = engine.getOrCreateFxrackInstance(6);
  const Parameter parameter("p", Parameter::Type::Float, 0.0f, 1.0f, 0.0f);
  // Called on the test's own thread, where the callback runs before the call returns, so seen can
  // be checked right away.
  lane->getPluginGroup().onPluginParameterChanged(juce::Uuid(), parameter);
  EXPECT_EQ(seen, std::vector<std::size_t>{6});
  const LogCapture log;
  // From another thread the change is logged and not passed on, so seen keeps its one entry. The
  // join comes before the check, so the two threads do not touch seen at the same time.
  std::thread([&] { lane->getPluginGroup().onPluginParameterChanged(juce::Uuid(), parameter); }).join();
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(log.count("instance.getPluginGroup().onPluginParameterChanged called from background thread"), 1);
}

TEST(FxrackEngine, NewLanesTakeTheProcessWideMultiEffectPath) {
  const juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getChildFile("tso-engine-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
  folder.createDirectory();
  FxrackEngine engine;
  {
    const LogCapture log;
    // This needs the library path to be unset when the test begins, which is why tests that set it
    // clear it at their end.
    engine.getOrCreateFxrackInstance(0);
    EXPECT_EQ(log.count("Creating fxrack object while multi effects are not yet correctly configured"), 1);
  }
  tessaro::multiEffectLibraryPath().set(folder);
  EXPECT_TRUE(engine.getOrCreateFxrackInstance(1)->getMultiEffects().usesTsoFxModule());
  // A lane takes the path when it is made: lane 0 came before the path was set and stays without
  // the module, while lane 1 came after and uses it.
  EXPECT_FALSE(engine.getOrCreateFxrackInstance(0)->getMultiEffects().usesTsoFxModule());
  // The setting outlives the engine and is shared by the whole process, so it is cleared before
  // the folder it names is deleted.
  tessaro::multiEffectLibraryPath().set(juce::File());
  folder.deleteRecursively();
}

}  // namespace
