// Live play of a generated mix of stretched tracks through the engine, heard as a listener hears it:
// through the engine's null device, which takes 512 frames a callback at the device's own pace (as
// the session asks: one 2,048-frame block every 46.44 ms, from the play's start) and counts a
// callback that found no block while the play did not hold. The render keeps behind what the feeds
// cover, so a feed that is late makes a block late at the device: a gap a listener hears. Callbacks
// missed from the seek until its first block is heard are counted apart, as part of the seek's
// silence. Beside the device's counts, each live block's time from when it is due (the output ring
// has room) to its arrival in the ring, a wait for the feeds included (mean, 99th percentile, worst,
// and how many took longer than the block's 46.44 ms), and the render's own part of it (from the
// turn that renders it); blocks due while the play holds (its start, a seek) are counted apart, as
// the device excuses them. The play covers its start, the scratch of every track, transitions, and
// a seek into a later track just before its scratch.
//
// For throughput, the same mix played again as fast as the render gives blocks, each block's time
// from when it is due, against the same mix's blocks rendered offline through one synth session by
// the export, in the same run. With build/out/libfxrack_c.so all three render through the library's
// effects host. "engine_play_bench full" plays the 9-minute mix of 20 tracks instead of 4; "far"
// seeks further, past the third track's scratch, to beat 140. With
// "keep", the fast pull's blocks are written into the working folder as BM_FastPullPlay.f32
// (interleaved stereo 32-bit floats), so that a change can be checked to leave the play the same.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/generated_mix.h"
#include "bench/common/ratio_reporter.h"
#include "engine/engine/device/device_output.h"
#include "engine/engine/engine.h"
#include "engine/engine/event_sink.h"
#include "engine/export/mix/export_mix.h"
#include "testing/paths/test_folders.h"

namespace engine = tessaro::audio_engine::engine;
namespace exporter = tessaro::audio_engine::exporter;

namespace {

using namespace std::chrono_literals;

// 32 s at 120 bpm, joined by 8-beat transitions: 4 tracks make about 2 minutes, 20 about 9.
constexpr int kTrackBeats = 64;
constexpr int kTracks = 4;
constexpr int kFullTracks = 20;
// In the second track, after its scratch; into the third, 4 beats before its scratch.
constexpr double kSeekFromBeat = 100;
constexpr double kSeekToBeat = 124;
// Further into the third track, past its scratch.
constexpr double kFarSeekToBeat = 140;
constexpr int kRate = tessaro::audio_engine::bench::GeneratedMix::kRate;
constexpr int kBlock = 2048;
constexpr double kBlockNanoseconds = 1e9 * kBlock / kRate;
// What the session asks of the null device.
constexpr std::int32_t kFramesPerCallback = 512;
constexpr std::size_t kMaxBlocks = 60000;
constexpr char kMissedCallbacks[] = "missed callbacks at the device's pace";

int tracks = kTracks;
double seekToBeat = kSeekToBeat;
bool keepPlay = false;

struct Mix : tessaro::audio_engine::bench::GeneratedMix {
  Mix() : GeneratedMix(tracks, kTrackBeats) {}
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
// the feeds), and from the last, on the turn that renders it; and whether the play held at any of
// those turns. Written on the render thread into room reserved beforehand.
class BlockTimes final : public engine::EventSink {
 public:
  BlockTimes() {
    fromDue_.resize(kMaxBlocks);
    rendering_.resize(kMaxBlocks);
    held_.resize(kMaxBlocks);
  }
  // Before the play starts.
  void watch(const engine::Engine& player) { player_.store(&player); }
  void due() {
    last_ = now();
    if (first_ == 0) first_ = last_;
    const engine::Engine* player = player_.load(std::memory_order_relaxed);
    holding_ = holding_ || (player != nullptr && player->isHolding());
  }
  void blockRendered(std::uint64_t, std::uint64_t) override {
    if (first_ == 0) return;
    const std::size_t at = count_.load(std::memory_order_relaxed);
    const std::int64_t arrived = now();
    if (at < fromDue_.size()) {
      fromDue_[at] = static_cast<double>(arrived - first_);
      rendering_[at] = static_cast<double>(arrived - last_);
      held_[at] = holding_ ? 1 : 0;
    }
    count_.store(at + 1, std::memory_order_release);
    first_ = 0;
    holding_ = false;
  }
  // The blocks' times, all of them or only those due while the play did not hold.
  std::vector<double> fromDue(bool unheldOnly) const { return taken(fromDue_, unheldOnly); }
  std::vector<double> rendering(bool unheldOnly) const { return taken(rendering_, unheldOnly); }
  std::size_t heldBlocks() const {
    const std::size_t count = std::min(count_.load(std::memory_order_acquire), held_.size());
    return static_cast<std::size_t>(std::count(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count), 1));
  }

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
  std::vector<double> taken(const std::vector<double>& times, bool unheldOnly) const {
    const std::size_t count = std::min(count_.load(std::memory_order_acquire), times.size());
    std::vector<double> kept;
    for (std::size_t i = 0; i < count; ++i) {
      if (!unheldOnly || held_[i] == 0) kept.push_back(times[i]);
    }
    return kept;
  }
  std::vector<double> fromDue_, rendering_;
  std::vector<std::uint8_t> held_;
  std::atomic<std::size_t> count_{0};
  std::atomic<const engine::Engine*> player_{nullptr};
  std::int64_t first_ = 0, last_ = 0;
  bool holding_ = false;
};

struct BlockFigures {
  double mean = 0, p99 = 0, worst = 0;
  std::size_t overBudget = 0;
};

BlockFigures figuresOf(std::vector<double> blocks) {
  BlockFigures figures;
  if (blocks.empty()) return figures;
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

// An engine over the mix that times its live blocks into `times`.
std::unique_ptr<engine::Engine> player(const Mix& m, BlockTimes& times) {
  engine::EngineOptions options;
  options.events = &times;
  options.effects = effects(m);
  options.live.waitForCoverage = true;
  options.live.renderHook = [&times] { times.due(); };
  auto made = std::make_unique<engine::Engine>(std::move(options));
  times.watch(*made);
  if (!made->loadProject(m.records.changeSet()).accepted) return nullptr;
  return made;
}

struct DevicePlay {
  // Of the blocks due while the play did not hold.
  BlockFigures fromDue, rendering;
  std::size_t blocks = 0, heldBlocks = 0;
  // The device's and the engine's own counts: callbacks that found no block while the play did not
  // hold, apart from those before the seek's first block, the engine's underruns and the reads the
  // render found uncovered.
  std::uint64_t missedCallbacks = 0, seekMissedCallbacks = 0, underruns = 0, readMisses = 0;
  double heardSeconds = 0, playHeardSeconds = 0, seekHeardSeconds = 0;
  std::string error;
};

// The mix heard through the null device at its pace, as the session plays it: the device awaits the
// play once the play's start timing names its first segment; the seek is asked when the device
// plays the beat it is asked from.
DevicePlay playAtDevicePace() {
  const Mix& m = mix();
  DevicePlay result;
  BlockTimes times;
  const std::unique_ptr<engine::Engine> engine = player(m, times);
  if (!engine) {
    result.error = "the records did not load";
    return result;
  }
  const std::unique_ptr<engine::DeviceOutput> device =
      engine::DeviceOutput::openNull(*engine, kFramesPerCallback, nullptr);
  std::string error;
  if (!device->start(error, "", "")) {
    result.error = "the null device did not start: " + error;
    return result;
  }
  engine->play(engine::PlayOptions{});
  const auto startBy = std::chrono::steady_clock::now() + 30s;
  while (!engine->lastTiming().flag && std::chrono::steady_clock::now() < startBy) std::this_thread::sleep_for(1ms);
  if (!engine->lastTiming().flag) {
    result.error = "the play did not start";
    return result;
  }
  device->awaitPlay(static_cast<std::uint64_t>(engine->lastTiming().values[0]));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(tracks * kTrackBeats / 2 + 120);
  bool sought = false;
  std::uint64_t seekFromAnchor = 0, missedAtSeek = 0;
  std::optional<std::uint64_t> missedAtLanding;
  engine::DeviceStatus status = device->status();
  while (status.ended == 0 && engine->playState() != engine::kPlayFailed && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(2ms);
    status = device->status();
    if (!sought && status.playing != 0 && status.meta.beat >= kSeekFromBeat) {
      seekFromAnchor = status.meta.anchorId;
      missedAtSeek = status.missedBuffers;
      engine->seek(seekToBeat, engine::SeekOptions{});
      sought = true;
    }
    // The seek is heard from the first block of its segment: what the device missed until then
    // belongs to the seek's silence.
    if (sought && !missedAtLanding && status.meta.anchorId != seekFromAnchor) missedAtLanding = status.missedBuffers;
  }
  const engine::EngineStatistics statistics = engine->statsSnapshot();
  device->stop();
  engine->stop();
  if (status.ended == 0) {
    result.error = "the device did not hear the play's end";
    return result;
  }
  if (!missedAtLanding) {
    result.error = "the play did not reach the seek, or the seek did not land";
    return result;
  }
  const std::vector<double> blocks = times.fromDue(true);
  if (blocks.empty()) {
    result.error = "no live block was rendered";
    return result;
  }
  result.blocks = blocks.size();
  result.heldBlocks = times.heldBlocks();
  result.fromDue = figuresOf(blocks);
  result.rendering = figuresOf(times.rendering(true));
  result.seekMissedCallbacks = *missedAtLanding - missedAtSeek;
  result.missedCallbacks = status.missedBuffers - result.seekMissedCallbacks;
  result.underruns = statistics.ringUnderruns;
  result.readMisses = statistics.coverageMisses;
  result.heardSeconds = static_cast<double>(status.framesDelivered) / kRate;
  result.playHeardSeconds = statistics.playHeard.latency;
  result.seekHeardSeconds = statistics.seekHeard.latency;
  return result;
}

const DevicePlay* devicePlayed = nullptr;

const DevicePlay& devicePlay() {
  static const DevicePlay result = playAtDevicePace();
  devicePlayed = &result;
  return result;
}

struct FastPull {
  BlockFigures fromDue;
  std::size_t blocks = 0;
  std::string error;
};

// The mix pulled as fast as the render gives blocks: every block is due as soon as the previous one
// is taken, so its time from due is the live play's time per block.
FastPull pullAsFastAsRendered() {
  const Mix& m = mix();
  FastPull result;
  BlockTimes times;
  const std::unique_ptr<engine::Engine> engine = player(m, times);
  if (!engine) {
    result.error = "the records did not load";
    return result;
  }
  std::ofstream kept;
  if (keepPlay) kept.open("BM_FastPullPlay.f32", std::ios::binary);
  engine->play(engine::PlayOptions{});
  std::vector<engine::AudioBlock> taken(16);
  for (bool ended = false; !ended;) {
    const std::size_t count = engine->pullBlocks(taken);
    for (std::size_t i = 0; i < count; ++i) {
      ended = ended || taken[i].meta.endFlag == 1;
      if (kept.is_open() && taken[i].meta.endFlag == 0) {
        kept.write(reinterpret_cast<const char*>(taken[i].samples), sizeof taken[i].samples);
      }
    }
    if (count == 0) {
      if (engine->playState() >= engine::kPlayEnded) break;
      std::this_thread::sleep_for(200us);
    }
  }
  engine->stop();
  const std::vector<double> blocks = times.fromDue(false);
  if (blocks.empty()) {
    result.error = "no live block was rendered";
    return result;
  }
  result.blocks = blocks.size();
  result.fromDue = figuresOf(blocks);
  return result;
}

void BM_DevicePacedPlay(benchmark::State& state) {
  const DevicePlay& result = devicePlay();
  if (!result.error.empty()) {
    state.SkipWithError(result.error.c_str());
    return;
  }
  for (auto _ : state) state.SetIterationTime(result.fromDue.mean / 1e9);
  state.counters["blocks"] = static_cast<double>(result.blocks);
  state.counters["held_blocks"] = static_cast<double>(result.heldBlocks);
  state.counters["mean_ms"] = result.fromDue.mean / 1e6;
  state.counters["p99_ms"] = result.fromDue.p99 / 1e6;
  state.counters["max_ms"] = result.fromDue.worst / 1e6;
  state.counters["over_budget"] = static_cast<double>(result.fromDue.overBudget);
  state.counters["render_p99_ms"] = result.rendering.p99 / 1e6;
  state.counters["render_max_ms"] = result.rendering.worst / 1e6;
  state.counters["missed_callbacks"] = static_cast<double>(result.missedCallbacks);
  state.counters["seek_missed"] = static_cast<double>(result.seekMissedCallbacks);
  state.counters["underruns"] = static_cast<double>(result.underruns);
  state.counters["read_misses"] = static_cast<double>(result.readMisses);
  state.counters["heard_s"] = result.heardSeconds;
  state.counters["play_heard_ms"] = result.playHeardSeconds * 1e3;
  state.counters["seek_heard_ms"] = result.seekHeardSeconds * 1e3;
}
BENCHMARK(BM_DevicePacedPlay)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// The device-paced play's 99th percentiles against the block's length: from when a block is due,
// and the render's own part.
void devicePercentile(benchmark::State& state, bool renderOnly) {
  const DevicePlay& result = devicePlay();
  if (!result.error.empty()) {
    state.SkipWithError(result.error.c_str());
    return;
  }
  const BlockFigures& figures = renderOnly ? result.rendering : result.fromDue;
  for (auto _ : state) state.SetIterationTime(figures.p99 / 1e9);
}
void BM_DevicePacedP99(benchmark::State& state) { devicePercentile(state, false); }
void BM_DevicePacedRenderP99(benchmark::State& state) { devicePercentile(state, true); }
BENCHMARK(BM_DevicePacedP99)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DevicePacedRenderP99)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

void BM_FastPullPlay(benchmark::State& state) {
  const FastPull result = pullAsFastAsRendered();
  if (!result.error.empty()) {
    state.SkipWithError(result.error.c_str());
    return;
  }
  for (auto _ : state) state.SetIterationTime(result.fromDue.mean / 1e9);
  state.counters["blocks"] = static_cast<double>(result.blocks);
  state.counters["p99_ms"] = result.fromDue.p99 / 1e6;
  state.counters["max_ms"] = result.fromDue.worst / 1e6;
}
BENCHMARK(BM_FastPullPlay)->UseManualTime()->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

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
  if (takeArgument(argc, argv, "full")) tracks = kFullTracks;
  if (takeArgument(argc, argv, "far")) seekToBeat = kFarSeekToBeat;
  keepPlay = takeArgument(argc, argv, "keep");
  RatioReporter reporter;
  if (!reporter.run(argc, argv)) return 1;
  reporter.printRatios({{"BM_FastPullPlay", "BM_OfflineSession"},
                        {"BM_DevicePacedP99", "the block's 46.44 ms", kBlockNanoseconds},
                        {"BM_DevicePacedRenderP99", "the block's 46.44 ms", kBlockNanoseconds}});
  if (devicePlayed != nullptr && devicePlayed->error.empty()) {
    printRatio(kMissedCallbacks, static_cast<double>(devicePlayed->missedCallbacks), "underruns the engine counted",
               static_cast<double>(devicePlayed->underruns));
  } else {
    printUnmeasuredRatio(kMissedCallbacks, "BM_DevicePacedPlay filtered out or failed");
  }
  return 0;
}
