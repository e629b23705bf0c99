// Three hot paths of the effects lanes, each against its peer in the same run:
// - SampleDelay::process of a 2048-frame stereo block against copying the same bytes twice (into a
//   buffer and back), the least that a delay line does;
// - LaneThreadPool::run over 16 lanes, each a production limiter on its own 2048-frame block, on 7
//   workers and the caller, against the same 16 lanes on one thread;
// - the whole chain of an export's master lane (track compressor, echo, effect block, limiter as the
//   export sets them) on 2048-frame blocks, against the blocks' length in real time. The export's
//   master lane runs on one thread, so its cost per block bounds the whole export.
// "lane_bench master" runs the master lane alone, block after block, for a profiler.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include "bench/common/ratio_reporter.h"
#include "effects/engine/fxrack.h"
#include "effects/lanes/latency/sample_delay.h"
#include "effects/lanes/stages/production_effects.h"
#include "effects/lanes/threads/lane_thread_pool.h"

namespace {

constexpr int kFrames = 2048;
constexpr int kLanes = 16;
constexpr int kWorkers = 7;

// Music-like noise around -12 dBFS, different per seed.
juce::AudioBuffer<float> noiseBlock(unsigned seed) {
  juce::AudioBuffer<float> block(2, kFrames);
  std::mt19937 generator(seed);
  std::normal_distribution<float> noise(0.0f, 0.25f);
  for (int channel = 0; channel < 2; ++channel)
    for (int i = 0; i < kFrames; ++i) block.setSample(channel, i, std::clamp(noise(generator), -1.0f, 1.0f));
  return block;
}

void sampleDelayProcess(benchmark::State& state) {
  SampleDelay delay;
  delay.setMaxDelay(4096);
  delay.setDelay(1500);
  juce::AudioBuffer<float> block = noiseBlock(1);
  for (auto _ : state) {
    delay.process(block);
    benchmark::DoNotOptimize(block.getReadPointer(0));
    benchmark::ClobberMemory();
  }
}

void twoCopies(benchmark::State& state) {
  juce::AudioBuffer<float> block = noiseBlock(1);
  juce::AudioBuffer<float> stored(2, kFrames);
  for (auto _ : state) {
    for (int channel = 0; channel < 2; ++channel) {
      std::memcpy(stored.getWritePointer(channel), block.getReadPointer(channel), sizeof(float) * kFrames);
      benchmark::ClobberMemory();
      std::memcpy(block.getWritePointer(channel), stored.getReadPointer(channel), sizeof(float) * kFrames);
    }
    benchmark::DoNotOptimize(block.getReadPointer(0));
    benchmark::ClobberMemory();
  }
}

// Sixteen lanes, each with a production limiter that is on, and the block it processes.
struct Lanes {
  Lanes() {
    for (int lane = 0; lane < kLanes; ++lane) {
      layouts.push_back(std::make_unique<ParameterLayout>(ProductionEffects::createParameterLayout()));
      layouts.back()->findParameter("production_effects_limiter_enabled")->setValue(1.0f);
      layouts.back()->findParameter("production_effects_limiter_gain")->setValue(6.0f);
      stages.push_back(std::make_unique<ProductionEffects>(*layouts.back()));
      sources.push_back(noiseBlock(unsigned(lane + 10)));
      blocks.emplace_back(2, kFrames);
    }
  }

  void process(std::size_t lane) {
    auto& block = blocks[lane];
    block.makeCopyOf(sources[lane], true);
    stages[lane]->process(block, AudioPlayhead());
  }

  std::vector<std::unique_ptr<ParameterLayout>> layouts;
  std::vector<std::unique_ptr<ProductionEffects>> stages;
  std::vector<juce::AudioBuffer<float>> sources;
  std::vector<juce::AudioBuffer<float>> blocks;
};

void lanePool(benchmark::State& state) {
  Lanes lanes;
  LaneThreadPool pool(kWorkers);
  const std::function<void(std::size_t)> job = [&](std::size_t lane) { lanes.process(lane); };
  for (auto _ : state) {
    pool.run(kLanes, job);
    benchmark::DoNotOptimize(lanes.blocks[0].getReadPointer(0));
  }
}

void laneOneThread(benchmark::State& state) {
  Lanes lanes;
  for (auto _ : state) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) lanes.process(lane);
    benchmark::DoNotOptimize(lanes.blocks[0].getReadPointer(0));
  }
}

// The master lane of an export: the production limiter with the export's own settings, the other
// stages at their defaults (track compressor amount 0, echo and effect block off but running).
struct MasterLane {
  MasterLane() {
    const juce::Uuid builtIn = juce::Uuid::null();
    const std::pair<const char*, float> settings[] = {
        {"production_effects_limiter_enabled", 1.0f},      {"production_effects_limiter_gain", -2.0f},
        {"production_effects_limiter_ceiling", -0.2f},     {"production_effects_limiter_attack", 0.0f},
        {"production_effects_limiter_release", 250.0f},    {"production_effects_limiter_knee", 0.0f},
        {"production_effects_limiter_lookahead", 8.0f},    {"production_effects_limiter_soft_clip", 0.05f},
        {"production_effects_limiter_stereo_link", 0.25f}, {"production_effects_limiter_envelope_mode", 1.0f}};
    for (const auto& [id, value] : settings) lane.setParameter(builtIn, id, value);
    // Louder and quieter passages, so that the limiter both rests and reduces.
    for (unsigned seed = 0; seed < kMasterSources; ++seed) {
      sources.push_back(noiseBlock(seed + 100));
      sources.back().applyGain(seed % 2 == 0 ? 0.6f : 1.6f);
    }
  }

  void process() {
    block.makeCopyOf(sources[next], true);
    next = (next + 1) % kMasterSources;
    lane.process(block, true);
  }

  static constexpr std::size_t kMasterSources = 8;
  Fxrack lane{0, std::nullopt};
  std::vector<juce::AudioBuffer<float>> sources;
  juce::AudioBuffer<float> block{2, kFrames};
  std::size_t next = 0;
};

void masterLane(benchmark::State& state) {
  MasterLane master;
  for (auto _ : state) {
    master.process();
    benchmark::DoNotOptimize(master.block.getReadPointer(0));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (takeArgument(argc, argv, "master")) {
    MasterLane master;
    for (int i = 0; i < 500; ++i) master.process();
    return 0;
  }
  using Function = void (*)(benchmark::State&);
  const std::pair<const char*, Function> benchmarks[] = {{"SampleDelay/process", sampleDelayProcess},
                                                         {"TwoCopies", twoCopies},
                                                         {"LaneThreadPool/run", lanePool},
                                                         {"OneThread", laneOneThread},
                                                         {"MasterLane/process", masterLane}};
  // A fifth of a second a repetition: thousands of calls of each, and the program stays within a minute.
  for (const auto& [name, function] : benchmarks)
    benchmark::RegisterBenchmark(name, function)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.2)
        ->Repetitions(9);
  return runWithRatios(argc, argv,
                       {{"SampleDelay/process", "TwoCopies"},
                        {"LaneThreadPool/run", "OneThread"},
                        {"MasterLane/process", "real time", 1e9 * kFrames / 44100.0}});
}
