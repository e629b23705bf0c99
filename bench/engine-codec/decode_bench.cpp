// Whole-file decoding of 5-minute MP3 and FLAC files, at their own rate and resampled to 48 kHz,
// against the ffmpeg CLI decoding the same file to 32-bit floats ("ffmpeg -i f -ar 48000 -f f32le -").
// Goal: a ratio of at most 1.2.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "cli_timing.h"
#include "engine/codec/audio_decoder.h"
#include "engine/codec/tests/audio_fixtures.h"

namespace codec = tessaro::audio_engine::codec;

namespace {

std::unique_ptr<codec::testing::TempFolder> folder;
std::map<std::string, std::string> sources;

void BM_WholeFileDecode(benchmark::State& state, const char* codecName, int outputRate) {
  const std::string& path = sources.at(codecName);
  double ours = 0;
  double cli = 0;
  for (auto _ : state) {
    const double start = now();
    codec::AudioDecoder decoder(path, outputRate > 0 ? outputRate : 44100, {});
    benchmark::DoNotOptimize(decoder.frames());
    const double elapsed = now() - start;
    ours += elapsed;
    std::vector<std::string> arguments = {"-i", path};
    if (outputRate > 0) arguments.insert(arguments.end(), {"-ar", std::to_string(outputRate)});
    arguments.insert(arguments.end(), {"-f", "f32le", "-"});
    cli += timeFfmpeg(arguments);
    state.SetIterationTime(elapsed);
  }
  state.counters["cli_ms"] = 1000 * cli / static_cast<double>(state.iterations());
  state.counters["ratio_vs_cli"] = ours / cli;
}

BENCHMARK_CAPTURE(BM_WholeFileDecode, mp3_own_rate, "mp3", 0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeFileDecode, mp3_to_48k, "mp3", 48000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeFileDecode, flac_own_rate, "flac", 0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WholeFileDecode, flac_to_48k, "flac", 48000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  folder = std::make_unique<codec::testing::TempFolder>();
  sources["mp3"] = codec::testing::makeTone(folder->file("five-minutes.mp3"), 44100, 2, 300, {"-c:a", "libmp3lame", "-b:a", "320k"}).string();
  sources["flac"] = codec::testing::makeTone(folder->file("five-minutes.flac"), 44100, 2, 300, {"-c:a", "flac"}).string();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  folder.reset();
  return 0;
}
