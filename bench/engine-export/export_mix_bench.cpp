// Export of a generated 15-minute mix of 20 stretched tracks, each scratched once, to WAV through the
// real effects library (when it is built), against its peer: Rubber Band alone, with the engine's
// options, stretching the same material (every track's played audio at the same pitch) on 8
// threads, in two repetitions each. The export's real-time factor (mix length over export time) is
// printed too. "engine_export_bench full" exports the 61-minute mix of the same kind in five
// repetitions each (about 20 minutes on 8 idle cores). "engine_export_bench six" exports instead that
// hour with only 6 of its 20 tracks stretched (the others at their own pitch, all scratched) in three
// repetitions, against Rubber Band alone stretching those 6 tracks on 8 threads (about 7 minutes);
// "once" runs each side once (scripts/bench runs "six once", about 2.5 minutes).
// Each export also reports its effects seconds by operation and its pipelined blocks as counters.
// With "keep", each export's last WAV is copied into the working folder as <benchmark>.wav, so that
// two builds' output can be compared byte for byte.
#include <benchmark/benchmark.h>

#include <rubberband/RubberBandStretcher.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/generated_mix.h"
#include "bench/common/ratio_reporter.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/export/mix/export_mix.h"
#include "engine/stretch/handlers/rubberband_stretch_handler.h"
#include "engine/timeline/tests/project_records.h"

namespace codec = tessaro::audio_engine::codec;
namespace exporter = tessaro::audio_engine::exporter;
namespace fixtures = tessaro::audio_engine::timeline::fixtures;
namespace model = tessaro::audio_engine::model;
namespace stretch = tessaro::audio_engine::stretch;
using RubberBand::RubberBandStretcher;

namespace {

constexpr int kTracks = 20;
// 48 s at 120 bpm; with 8-beat transitions about 15 minutes. The full mix's tracks are 192 s long,
// about 61 minutes.
constexpr int kTrackBeats = 96;
constexpr int kFullTrackBeats = 384;
constexpr int kRepetitions = 2;
constexpr int kFullRepetitions = 5;
constexpr int kSixRepetitions = 3;
constexpr int kSixStretched = 6;
constexpr int kTransitionBeats = tessaro::audio_engine::bench::GeneratedMix::kTransitionBeats;
constexpr int kPeerThreads = 8;
constexpr int kRate = tessaro::audio_engine::bench::GeneratedMix::kRate;
constexpr int kBlock = 2048;
constexpr double kPitchSemitones = tessaro::audio_engine::bench::GeneratedMix::kPitchSemitones;

int trackBeats = kTrackBeats;
int stretchedTracks = kTracks;
bool keepExports = false;
std::string exportName = "BM_ExportMix";

// The tracks played stretched, spread evenly over the mix.
bool stretched(int track) { return (track * stretchedTracks) % kTracks < stretchedTracks; }

struct Mix : tessaro::audio_engine::bench::GeneratedMix {
  Mix() : GeneratedMix(kTracks, trackBeats) {
    for (int i = 0; i < kTracks; ++i) {
      if (!stretched(i)) records.record(model::Table::mixData, "m" + std::to_string(i))["pitch"] = 0.0;
    }
    project = records.build();
    const std::vector<float> decoded = codec::testing::ffmpegDecode(file);
    left.resize(decoded.size() / 2);
    right.resize(decoded.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i) {
      left[i] = decoded[2 * i];
      right[i] = decoded[2 * i + 1];
    }
  }
  std::shared_ptr<const model::Project> project;
  std::vector<float> left, right;
};

const Mix& mix() {
  static const Mix prepared;
  return prepared;
}

std::filesystem::path effectsLibrary() {
  const char* out = std::getenv("TSO_OUT_DIR");
  return std::filesystem::absolute(std::string(out != nullptr ? out : "build/out") + "/libfxrack_c.so");
}

// The timing report's lines as counters: "effects <operation>: <seconds> s" as "fx.<operation>"
// (the master lane's wait, the queued lane batches' waits and starts apart), and the pipeline
// line's first two block counts as "pipelined" and "one_go".
void timingCounter(benchmark::State& state, const std::string& line) {
  static const std::string kEffects = "effects ";
  static const std::string kPipeline = "pipeline: ";
  static const std::string kOneGo = " blocks pipelined, ";
  if (line.rfind(kEffects, 0) == 0) {
    const std::size_t colon = line.find(": ", kEffects.size());
    if (colon == std::string::npos) return;
    state.counters["fx." + line.substr(kEffects.size(), colon - kEffects.size())] = std::atof(line.c_str() + colon + 2);
  } else if (line.rfind(kPipeline, 0) == 0) {
    state.counters["pipelined"] = std::atof(line.c_str() + kPipeline.size());
    const std::size_t oneGo = line.find(kOneGo);
    if (oneGo != std::string::npos) state.counters["one_go"] = std::atof(line.c_str() + oneGo + kOneGo.size());
  }
}

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ExportMix(benchmark::State& state) {
  const Mix& m = mix();
  double mixSeconds = 0.0;
  for (auto _ : state) {
    exporter::ExportOptions options;
    options.threads = kPeerThreads;
    options.timingReport = true;
    options.output = exporter::FileSinkOptions{m.folder.file("export.wav"), 0, 16, 320};
    if (std::filesystem::exists(effectsLibrary())) {
      options.effects = exporter::EffectsOptions{};
      options.effects->library = effectsLibrary();
      options.effects->assets = m.folder.file("no-assets");
    }
    const auto start = std::chrono::steady_clock::now();
    const exporter::ExportReport report = exporter::exportMix(m.project, nullptr, std::move(options));
    state.SetIterationTime(seconds(start));
    mixSeconds = static_cast<double>(report.writtenFrames) / kRate;
    state.counters["beats"] = static_cast<double>(report.beats);
    state.counters["scratch_blocks"] = static_cast<double>(report.feedStatistics.scratchesRendered);
    state.counters["stretch_requests"] = static_cast<double>(report.feedStatistics.requestsSent);
    // Where the export's time went: the feed (its waits for the stretchers among it) and the effects.
    state.counters["feed_s"] = report.timings.feedSeconds;
    state.counters["wait_s"] = report.feedStatistics.waitSeconds;
    state.counters["premix_s"] = report.feedStatistics.premixSeconds;
    state.counters["effects_s"] = report.timings.effectsSeconds;
    for (const std::string& line : report.diagnostics) timingCounter(state, line);
    if (keepExports) {
      std::filesystem::copy_file(m.folder.file("export.wav"), exportName + ".wav",
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  state.counters["mix_minutes"] = mixSeconds / 60.0;
}

// One track's played audio through the library as the engine's handler drives it.
void stretchTrack(const Mix& m) {
  std::vector<float> outLeft(kBlock), outRight(kBlock), silence(kBlock, 0.0f);
  const auto options = static_cast<RubberBandStretcher::Options>(stretch::kDefaultRubberBandOptions |
                                                                 RubberBandStretcher::OptionProcessRealTime |
                                                                 RubberBandStretcher::OptionThreadingNever);
  RubberBandStretcher stretcher(kRate, 2, options, 1.0, std::pow(2.0, kPitchSemitones / 12.0));
  stretcher.setMaxProcessSize(kBlock);
  const float* pad[] = {silence.data(), silence.data()};
  stretcher.process(pad, stretcher.getPreferredStartPad(), false);
  float* out[] = {outLeft.data(), outRight.data()};
  const auto drain = [&] {
    for (int available = stretcher.available(); available > 0; available = stretcher.available()) {
      stretcher.retrieve(out, std::min(available, kBlock));
    }
  };
  const std::size_t frames = std::min<std::size_t>(m.left.size(), static_cast<std::size_t>(trackBeats) * kRate / 2);
  for (std::size_t at = 0; at < frames;) {
    int required = static_cast<int>(stretcher.getSamplesRequired());
    if (required < 1) required = kBlock;
    const std::size_t n = std::min<std::size_t>({frames - at, static_cast<std::size_t>(kBlock),
                                                 static_cast<std::size_t>(required)});
    const float* in[] = {m.left.data() + at, m.right.data() + at};
    stretcher.process(in, n, false);
    drain();
    at += n;
  }
  stretcher.process(pad, kBlock, true);
  drain();
}

void BM_RubberBandAlone(benchmark::State& state) {
  const Mix& m = mix();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kPeerThreads; ++t) {
      workers.emplace_back([&] {
        for (int track = next.fetch_add(1); track < kTracks; track = next.fetch_add(1)) {
          if (stretched(track)) stretchTrack(m);
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    state.SetIterationTime(seconds(start));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool full = takeArgument(argc, argv, "full");
  const bool six = takeArgument(argc, argv, "six");
  keepExports = takeArgument(argc, argv, "keep");
  const bool once = takeArgument(argc, argv, "once");
  if (full || six) trackBeats = kFullTrackBeats;
  if (six) {
    stretchedTracks = kSixStretched;
    exportName = "BM_ExportSixStretched";
  }
  const char* peerName = six ? "BM_RubberBandSix" : "BM_RubberBandAlone";
  using Function = void (*)(benchmark::State&);
  const std::pair<const char*, Function> benchmarks[] = {{exportName.c_str(), BM_ExportMix},
                                                         {peerName, BM_RubberBandAlone}};
  for (const auto& [name, function] : benchmarks) {
    benchmark::RegisterBenchmark(name, function)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(once ? 1 : (six ? kSixRepetitions : (full ? kFullRepetitions : kRepetitions)))
        ->Unit(benchmark::kMillisecond);
  }
  // The mix's length as a fixed peer gives the export's real-time factor.
  const double mixNanoseconds = ((kTracks * trackBeats) - (kTracks - 1) * kTransitionBeats) * 0.5 * 1e9;
  return runWithRatios(argc, argv, {{exportName, peerName}, {exportName, "real time", mixNanoseconds}});
}
