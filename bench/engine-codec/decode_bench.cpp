// Whole-file decoding of 5-minute MP3 and FLAC files, at their own rate and resampled to 48 kHz,
// against the ffmpeg CLI decoding the same file to 32-bit floats ("ffmpeg -i f -ar 48000 -f f32le -").
// The two run as separate benchmarks whose repetitions interleave, so
// that both see the same load; the spread of each shows a reading taken on a busy machine.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "cli_timing.h"
#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/tests/audio_fixtures.h"

namespace codec = tessaro::audio_engine::codec;

namespace {

std::unique_ptr<codec::testing::TempFolder> folder;
std::map<std::string, std::string> sources;

void BM_WholeFileDecode(benchmark::State& state, const char* codecName, int outputRate) {
  const std::string& path = sources.at(codecName);
  for (auto _ : state) {
    const double start = now();
    codec::AudioDecoder decoder(path, outputRate > 0 ? outputRate : 44100, {});
    benchmark::DoNotOptimize(decoder.frames());
    state.SetIterationTime(now() - start);
  }
}

void BM_FfmpegCli(benchmark::State& state, const char* codecName, int outputRate) {
  std::vector<std::string> arguments = {"-i", sources.at(codecName)};
  if (outputRate > 0) arguments.insert(arguments.end(), {"-ar", std::to_string(outputRate)});
  arguments.insert(arguments.end(), {"-f", "f32le", "-"});
  for (auto _ : state) state.SetIterationTime(timeFfmpeg(arguments));
}

#define DECODE_BENCH(name, codecName, rate)                                                    \
  BENCHMARK_CAPTURE(BM_WholeFileDecode, name, codecName, rate)                                 \
      ->UseManualTime()                                                                        \
      ->Iterations(1)                                                                          \
      ->Unit(benchmark::kMillisecond);                                                         \
  BENCHMARK_CAPTURE(BM_FfmpegCli, name, codecName, rate)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)
DECODE_BENCH(mp3_own_rate, "mp3", 0);
DECODE_BENCH(mp3_to_48k, "mp3", 48000);
DECODE_BENCH(flac_own_rate, "flac", 0);
DECODE_BENCH(flac_to_48k, "flac", 48000);

}  // namespace

int main(int argc, char** argv) {
  folder = std::make_unique<codec::testing::TempFolder>();
  sources["mp3"] = codec::testing::makeTone(folder->file("five-minutes.mp3"), 44100, 2, 300, {"-c:a", "libmp3lame", "-b:a", "320k"}).string();
  sources["flac"] = codec::testing::makeTone(folder->file("five-minutes.flac"), 44100, 2, 300, {"-c:a", "flac"}).string();
  RatioReporter reporter;
  const bool ran = reporter.run(argc, argv);
  std::vector<BenchmarkRatio> ratios;
  for (const char* name : {"mp3_own_rate", "mp3_to_48k", "flac_own_rate", "flac_to_48k"}) {
    ratios.push_back({std::string("BM_WholeFileDecode/") + name, std::string("BM_FfmpegCli/") + name});
  }
  reporter.printRatios(ratios);
  folder.reset();
  return ran ? 0 : 1;
}
