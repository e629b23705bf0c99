// 64 lanes with their default stages and one TSO FX preset each, one 2048-frame block per lane per
// iteration on 8 threads: through the C table's batch entry, and through the effects engine
// directly on a lane pool of the same size. Prints the table's time as a share of the 46.44 ms a
// block lasts at 44100 Hz, and the table against the engine.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "effects/capi/full_c_abi.h"
#include "effects/engine/fxrack_engine.h"
#include "effects/foundation/settings/path_setting.h"
#include "effects/lanes/threads/lane_thread_pool.h"

namespace {

// Two benchmark functions reach the same state by different routes and time only the processing
// call. Both point the asset path at a shared folder, load one preset into each lane, set its
// parameter 8 to 1 and take their audio from Blocks. main lets RatioReporter run them and keep
// their timings, then prints the ratios from what it kept, so the printing has to follow a
// successful run. A change to one setup belongs in the other too, or the ratio compares different
// work.
constexpr int kLanes = 64;
constexpr int kFrames = 2048;
constexpr int kWorkers = 7;  // and the calling thread: 8
constexpr double kBlockMs = 1000.0 * kFrames / 44100.0;

// A file that cannot be read gives an empty string, which both benchmarks check before any setup
// and turn into an error on their row.
std::string typicalPreset() {
  return juce::File(juce::String(std::getenv("TSO_SOURCE_DIR") != nullptr ? std::getenv("TSO_SOURCE_DIR") : "."))
      .getChildFile("effects/presets/tests/fixtures/typical.tsofx.json")
      .loadFileAsString()
      .toStdString();
}

// Nothing resizes these vectors after construction, so raw pointers into them hold as long as the
// object lives. Lane n starts n samples further into the waves, which gives the lanes different
// audio.
struct Blocks {
  Blocks() : left(kLanes, std::vector<float>(kFrames)), right(kLanes, std::vector<float>(kFrames)) { refill(); }
  void refill() {
    for (int lane = 0; lane < kLanes; ++lane)
      for (int i = 0; i < kFrames; ++i) {
        left[std::size_t(lane)][std::size_t(i)] = 0.2f * std::sin(float(i + lane) * 0.01f);
        right[std::size_t(lane)][std::size_t(i)] = 0.2f * std::cos(float(i + lane) * 0.013f);
      }
  }
  std::vector<std::vector<float>> left;
  std::vector<std::vector<float>> right;
};

// The presets' assets are looked up in a folder; the typical preset needs none.
juce::File presetFolder() {
  static const juce::File folder = [] {
    juce::File made = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("tso-engine-bench");
    made.createDirectory();
    return made;
  }();
  return folder;
}

void throughTable(benchmark::State& state) {
  const std::string preset = typicalPreset();
  if (preset.empty()) {
    state.SkipWithError("the typical preset fixture was not found (TSO_SOURCE_DIR)");
    return;
  }
  const TsoIeFullAbi* table = tessaro::capi::fullAbi(tessaro::capi::Carrier::FxrackC);
  // The path is set before any preset is loaded. The casts bypass type checking: each function
  // type has to match the entry at its index, or the call is undefined.
  reinterpret_cast<TsoIeFullSetMultiEffectFn>(table->entries[TSO_IE_FULL_SET_MULTI_EFFECT])(
      presetFolder().getFullPathName().toRawUTF8());
  TsoIeFullEngine* engine = reinterpret_cast<TsoIeFullCreateEngineFn>(table->entries[TSO_IE_FULL_CREATE_ENGINE])();
  reinterpret_cast<TsoIeFullSetLaneThreadsFn>(table->entries[TSO_IE_FULL_SET_LANE_THREADS])(engine, kWorkers);
  const auto load = reinterpret_cast<TsoIeFullLoadMultiEffectFn>(table->entries[TSO_IE_FULL_LOAD_MULTI_EFFECT]);
  const auto setParameters =
      reinterpret_cast<TsoIeFullSetMultiEffectParametersFn>(table->entries[TSO_IE_FULL_SET_MULTI_EFFECT_PARAMETERS]);
  // Parallel arrays of names and values, passed below with a count of 1. This is the counterpart
  // of on[8] in throughEngine.
  const char* const on[] = {"8"};
  const double one[] = {1.0};
  for (int lane = 0; lane < kLanes; ++lane) {
    // Room for the 36 characters of a dashed UUID and the terminator. The id from load tells
    // setParameters which instance to change, so load goes first.
    char id[37] = {};
    load(engine, lane, preset.data(), int(preset.size()), nullptr, id);
    setParameters(engine, lane, id, on, one, 1);
  }
  Blocks blocks;
  // The jobs point into blocks rather than copying it, and every iteration reuses them.
  std::vector<TsoIeFullLaneJob> jobs(kLanes);
  for (int lane = 0; lane < kLanes; ++lane) {
    jobs[std::size_t(lane)].lane = lane;
    jobs[std::size_t(lane)].left = blocks.left[std::size_t(lane)].data();
    jobs[std::size_t(lane)].right = blocks.right[std::size_t(lane)].data();
    jobs[std::size_t(lane)].audioPlayhead.bpm = 124.0;
  }
  std::vector<TsoIeFullProcessAudioResult> results(kLanes);
  const auto batch = reinterpret_cast<TsoIeFullProcessAudioBatchFn>(table->entries[TSO_IE_FULL_PROCESS_AUDIO_BATCH]);
  for (auto _ : state) {
    batch(engine, jobs.data(), kLanes, results.data());
    benchmark::DoNotOptimize(results.data());
  }
  reinterpret_cast<TsoIeFullDestroyEngineFn>(table->entries[TSO_IE_FULL_DESTROY_ENGINE])(engine);
}

void throughEngine(benchmark::State& state) {
  const std::string preset = typicalPreset();
  if (preset.empty()) {
    state.SkipWithError("the typical preset fixture was not found (TSO_SOURCE_DIR)");
    return;
  }
  tessaro::multiEffectLibraryPath().set(presetFolder());
  FxrackEngine engine;
  MultiEffects::Parameters on{};
  on[8] = 1.0f;
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    const std::optional<juce::Uuid> id =
        engine.loadMultiEffect(lane, juce::MemoryBlock(preset.data(), preset.size()), std::nullopt);
    // Without an id there is no instance to address, so the parameters are skipped for that lane.
    if (id) engine.setMultiEffectParameters(lane, *id, on);
  }
  Blocks blocks;
  // Declared after the engine and the blocks, so it is destroyed before the objects its jobs refer
  // to.
  LaneThreadPool pool(kWorkers);
  AudioPlayhead playhead;
  playhead.position.setBpm(124.0);
  std::vector<ProcessAudioResult> results(kLanes);
  for (auto _ : state) {
    pool.run(kLanes, [&](std::size_t lane) {
      // The buffer wraps these pointers without copying, so the engine works directly on the
      // memory in blocks. Each job touches only its own lane's audio and result, so the jobs need
      // no lock between them here.
      float* channels[2] = {blocks.left[lane].data(), blocks.right[lane].data()};
      juce::AudioBuffer<float> block(channels, 2, kFrames);
      results[lane] = engine.processAudio(lane, block, playhead);
    });
    benchmark::DoNotOptimize(results.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // With seven repetitions the median is the fourth fastest. The names are also the keys for the
  // ratios and the spread below, so they have to match exactly.
  benchmark::RegisterBenchmark("Table/processAudioBatch", throughTable)->Unit(benchmark::kMillisecond)->Repetitions(7);
  benchmark::RegisterBenchmark("FxrackEngine/processAudio", throughEngine)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(7);
  RatioReporter reporter;
  if (!reporter.run(argc, argv)) return 1;
  reporter.printRatios({{"Table/processAudioBatch", "FxrackEngine/processAudio"}});
  // The share of the block's budget, 64 lanes on 8 threads.
  if (const std::optional<BenchmarkSpread> table = reporter.spread("Table/processAudioBatch")) {
    // The spread is in nanoseconds: a median of 9,288,000 is 9.288 ms, and against the 46.44 ms
    // block that prints as about 20 percent.
    printRatio("Table/processAudioBatch / block budget (%)", 100.0 * table->median / 1e6 / kBlockMs,
               "worst Table/processAudioBatch", 100.0 * table->worst / 1e6 / kBlockMs);
  } else {
    printUnmeasuredRatio("Table/processAudioBatch / block budget (%)", "Table/processAudioBatch was not measured");
  }
  return 0;
}
