// Live play of a generated 9-minute mix of 20 stretched tracks through the engine, pulled as a
// device that is never late would pull it (the render keeps behind what the feeds cover): each live
// block's time from when it is due (the output ring has room) to its arrival in the ring, a wait for
// the feeds included (mean, 99th percentile, worst, and how many took longer than the block's
// 46.44 ms), beside the render's own part of it (from the turn that renders the block); and the same
// mix's blocks rendered offline through one synth session by the export, in the same run. With
// build/out/libfxrack_c.so both render through the library's effects host; every track is scratched
// once. "engine_play_bench full" plays the 30-minute mix of the same kind.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/generated_mix.h"
#include "bench/common/ratio_reporter.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/engine/engine.h"
#include "engine/engine/event_sink.h"
#include "engine/export/mix/export_mix.h"
#include "engine/timeline/tests/project_records.h"
#include "testing/paths/test_folders.h"

namespace codec = tessaro::audio_engine::codec;
namespace engine = tessaro::audio_engine::engine;
namespace exporter = tessaro::audio_engine::exporter;
namespace fixtures = tessaro::audio_engine::timeline::fixtures;
namespace model = tessaro::audio_engine::model;

namespace {

constexpr int kTracks = 20;
// 32 s at 120 bpm; with 8-beat transitions about 9 minutes. The full mix's tracks are 94 s long,
// about 30 minutes.
constexpr int kTrackBeats = 64;
constexpr int kFullTrackBeats = 188;
constexpr int kRate = tessaro::audio_engine::bench::GeneratedMix::kRate;
constexpr int kBlock = 2048;
constexpr double kBlockNanoseconds = 1e9 * kBlock / kRate;
constexpr std::size_t kMaxBlocks = 60000;

int trackBeats = kTrackBeats;

struct Mix : tessaro::audio_engine::bench::GeneratedMix {
  Mix() : GeneratedMix(kTracks, trackBeats) {}
};

const Mix& mix() {
  static const Mix prepared;
  return prepared;
}

std::optional<exporter::EffectsOptions> effects(const Mix& m) {
  const std::filesystem::path library = test_folders::out() / "libfxrack_c.so";
  if (!std::filesystem::exists(library)) return std::nullopt;
  exporter::EffectsOptions options;
  options.library = library;
  options.assets = m.folder.file("no-assets");
  return options;
}

// The render thread's times per live block, up to the block's arrival in the output ring: from the
// first hook that finds the block due (the hook runs again on every turn while the render waits for
// the feeds), and from the last, on the turn that renders it. Written on the render thread into room
// reserved beforehand.
class BlockTimes final : public engine::EventSink {
 public:
  BlockTimes() {
    fromDue_.resize(kMaxBlocks);
    rendering_.resize(kMaxBlocks);
  }
  void due() {
    last_ = now();
    if (first_ == 0) first_ = last_;
  }
  void blockRendered(std::uint64_t, std::uint64_t) override {
    if (first_ == 0) return;
    const std::size_t at = count_.load(std::memory_order_relaxed);
    const std::int64_t arrived = now();
    if (at < fromDue_.size()) {
      fromDue_[at] = static_cast<double>(arrived - first_);
      rendering_[at] = static_cast<double>(arrived - last_);
    }
    count_.store(at + 1, std::memory_order_release);
    first_ = 0;
  }
  std::vector<double> fromDue() const { return taken(fromDue_); }
  std::vector<double> rendering() const { return taken(rendering_); }

  void stemsProgress(const engine::StemJobInfo&, double, double, const std::string&) override {}
  void stemsDone(const engine::StemJobInfo&, const std::string&) override {}
  void stemsFailed(const engine::StemJobInfo&, const std::string&, const std::string&) override {}
  void stemsState(bool, const std::string&) override {}
  void stemsPrepared(const engine::PreparedReport&) override {}
  void stemsSeparated(const engine::SeparatedReport&) override {}
  void stemSegmentsReady(const std::string&, tessaro::audio_engine::stems::FileType,
                         const std::vector<std::int32_t>&) override {}
  void stateChanged(std::int32_t) override {}
  void messageWorkQueued() override {}
  void sourceStateChanged(std::int32_t, std::int32_t) override {}
  void pluginLoadFailed(std::int32_t, const std::string&, const std::string&) override {}
  void effectLoadFailed(std::int32_t, const std::string&, const std::string&) override {}
  void pluginParameterChanged(std::int32_t, const std::string&, const std::string&, float) override {}
  void pluginState(std::int32_t, const std::string&, const std::string&) override {}
  void pluginHostEvent(const std::string&) override {}
  void playStepFailed(std::int32_t, const std::string&) override {}
  void slowStop(const engine::StopTimes&) override {}
  void engineClosing() override {}

 private:
  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::vector<double> taken(const std::vector<double>& times) const {
    const std::size_t count = std::min(count_.load(std::memory_order_acquire), times.size());
    return std::vector<double>(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(count));
  }
  std::vector<double> fromDue_, rendering_;
  std::atomic<std::size_t> count_{0};
  std::int64_t first_ = 0, last_ = 0;
};

struct BlockFigures {
  double mean = 0, p99 = 0, worst = 0;
  std::size_t overBudget = 0;
};

BlockFigures figuresOf(std::vector<double> blocks) {
  BlockFigures figures;
  double sum = 0;
  for (double time : blocks) {
    sum += time;
    if (time > kBlockNanoseconds) ++figures.overBudget;
  }
  figures.mean = sum / static_cast<double>(blocks.size());
  std::sort(blocks.begin(), blocks.end());
  figures.p99 = blocks[std::min(blocks.size() - 1, blocks.size() * 99 / 100)];
  figures.worst = blocks.back();
  return figures;
}

struct LiveResult {
  BlockFigures fromDue, rendering;
  std::size_t blocks = 0;
  std::string error;
};

// The live play runs once, for whichever of its two readings comes first.
LiveResult playLive() {
  const Mix& m = mix();
  LiveResult result;
  BlockTimes times;
  engine::EngineOptions options;
  options.events = &times;
  options.effects = effects(m);
  options.live.waitForCoverage = true;
  options.live.renderHook = [&times] { times.due(); };
  engine::Engine player(std::move(options));
  if (!player.loadProject(m.records.changeSet()).accepted) {
    result.error = "the records did not load";
    return result;
  }
  player.play(engine::PlayOptions{});
  std::vector<engine::AudioBlock> taken(16);
  for (bool ended = false; !ended;) {
    const std::size_t count = player.pullBlocks(taken);
    for (std::size_t i = 0; i < count; ++i) ended = ended || taken[i].meta.endFlag == 1;
    if (count == 0) {
      if (player.playState() >= engine::kPlayEnded) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  player.stop();
  const std::vector<double> blocks = times.fromDue();
  if (blocks.empty()) {
    result.error = "no live block was rendered";
    return result;
  }
  result.blocks = blocks.size();
  result.fromDue = figuresOf(blocks);
  result.rendering = figuresOf(times.rendering());
  return result;
}

const LiveResult& live() {
  static const LiveResult result = playLive();
  return result;
}

void BM_LivePlay(benchmark::State& state) {
  const LiveResult& result = live();
  if (!result.error.empty()) {
    state.SkipWithError(result.error.c_str());
    return;
  }
  for (auto _ : state) state.SetIterationTime(result.fromDue.mean / 1e9);
  state.counters["blocks"] = static_cast<double>(result.blocks);
  state.counters["mean_ms"] = result.fromDue.mean / 1e6;
  state.counters["p99_ms"] = result.fromDue.p99 / 1e6;
  state.counters["max_ms"] = result.fromDue.worst / 1e6;
  state.counters["over_budget"] = static_cast<double>(result.fromDue.overBudget);
  state.counters["render_mean_ms"] = result.rendering.mean / 1e6;
  state.counters["render_p99_ms"] = result.rendering.p99 / 1e6;
  state.counters["render_max_ms"] = result.rendering.worst / 1e6;
}
BENCHMARK(BM_LivePlay)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// The live play's 99th percentiles against the block's length: from when a block is due, and the
// render's own part.
void livePercentile(benchmark::State& state, bool renderOnly) {
  const LiveResult& result = live();
  if (!result.error.empty()) {
    state.SkipWithError(result.error.c_str());
    return;
  }
  const BlockFigures& figures = renderOnly ? result.rendering : result.fromDue;
  for (auto _ : state) state.SetIterationTime(figures.p99 / 1e9);
}
void BM_LivePlayP99(benchmark::State& state) { livePercentile(state, false); }
void BM_LivePlayRenderP99(benchmark::State& state) { livePercentile(state, true); }
BENCHMARK(BM_LivePlayP99)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LivePlayRenderP99)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

void BM_OfflineSession(benchmark::State& state) {
  const Mix& m = mix();
  for (auto _ : state) {
    exporter::ExportOptions options;
    options.output = exporter::FileSinkOptions{m.folder.file("export.wav"), 0, 16, 320};
    options.effects = effects(m);
    const exporter::ExportReport report =
        exporter::exportMix(m.records.build(), nullptr, std::move(options));
    const double blocks = static_cast<double>(report.writtenFrames) / kBlock;
    state.SetIterationTime(report.renderSeconds / std::max(blocks, 1.0));
    state.counters["blocks"] = blocks;
  }
}
BENCHMARK(BM_OfflineSession)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (takeArgument(argc, argv, "full")) trackBeats = kFullTrackBeats;
  return runWithRatios(argc, argv,
                       {{"BM_LivePlay", "BM_OfflineSession"},
                        {"BM_LivePlayP99", "the block's 46.44 ms", kBlockNanoseconds},
                        {"BM_LivePlayRenderP99", "the block's 46.44 ms", kBlockNanoseconds}});
}
