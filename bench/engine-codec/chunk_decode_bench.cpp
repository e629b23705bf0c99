// Latency of decoding one chunk of a source on its own (as the audio cache does when a reader
// needs it), per codec, at 48 kHz from 44.1 kHz sources and at the sources' own rate: the median
// and the 99th percentile over every chunk of a minute of audio, in random order, against the
// ffmpeg CLI decoding the whole minute once (the ratios: a chunk's median and 99th percentile over
// the CLI's minute).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "cli_timing.h"
#include "engine/codec/frames/audio_information.h"
#include "engine/codec/frames/chunk_decoding.h"
#include "engine/codec/tests/audio_fixtures.h"

namespace codec = tessaro::audio_engine::codec;

namespace {

constexpr double kChunkSeconds = 2.0;

std::unique_ptr<codec::testing::TempFolder> folder;
std::map<std::string, std::string> sources;

// Per benchmark: a chunk's median and 99th-percentile latency, each over the CLI's whole minute.
struct ChunkRatios {
  double median = 0;
  double p99 = 0;
};
std::map<std::string, ChunkRatios> ratios;

void BM_ChunkDecode(benchmark::State& state, const char* codecName, int outputRate) {
  const std::string& path = sources.at(codecName);
  const auto table = std::make_shared<const codec::AudioInformation>(path, outputRate);
  const codec::ChunkMap map = codec::chunkMapOf(*table, outputRate, static_cast<std::int64_t>(outputRate * kChunkSeconds));
  codec::DecoderPool pool(64);
  std::vector<double> latencies;
  std::mt19937 random(7);
  for (auto _ : state) {
    std::vector<std::size_t> order(map.chunks.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    double total = 0;
    for (const std::size_t index : order) {
      const double start = now();
      bool isShort = false;
      const codec::ChunkPlanes planes =
          codec::decodeChunk(path, map.chunks[index], outputRate, [&] { return table; }, &pool, &isShort);
      benchmark::DoNotOptimize(planes.planes.data());
      const double elapsed = now() - start;
      latencies.push_back(elapsed);
      total += elapsed;
    }
    state.SetIterationTime(total);
  }
  std::sort(latencies.begin(), latencies.end());
  const auto percentile = [&](double p) {
    return latencies[std::min(latencies.size() - 1, static_cast<std::size_t>(p * static_cast<double>(latencies.size())))];
  };
  const double cli = timeFfmpeg({"-i", path, "-ar", std::to_string(outputRate), "-f", "f32le", "-"});
  state.counters["chunks"] = static_cast<double>(map.chunks.size());
  state.counters["p50_ms"] = 1000 * percentile(0.5);
  state.counters["p99_ms"] = 1000 * percentile(0.99);
  state.counters["cli_whole_minute_ms"] = 1000 * cli;
  ratios[std::string(codecName) + " at " + std::to_string(outputRate) + " Hz"] =
      ChunkRatios{percentile(0.5) / cli, percentile(0.99) / cli};
}

#define CHUNK_BENCH(name, codecName, rate) \
  BENCHMARK_CAPTURE(BM_ChunkDecode, name, codecName, rate) \
      ->UseManualTime()                                      \
      ->Iterations(2)                                        \
      ->Repetitions(1)                                       \
      ->Unit(benchmark::kMillisecond)
CHUNK_BENCH(mp3_to_48k, "mp3", 48000);
CHUNK_BENCH(mp3_own_rate, "mp3", 44100);
CHUNK_BENCH(aac_to_48k, "aac", 48000);
CHUNK_BENCH(flac_to_48k, "flac", 48000);
CHUNK_BENCH(flac_own_rate, "flac", 44100);
CHUNK_BENCH(vorbis_to_48k, "ogg", 48000);
CHUNK_BENCH(wav_to_48k, "wav", 48000);
CHUNK_BENCH(wav_own_rate, "wav", 44100);

}  // namespace

int main(int argc, char** argv) {
  folder = std::make_unique<codec::testing::TempFolder>();
  const auto make = [](const char* name, std::vector<std::string> encode) {
    return codec::testing::makeTone(folder->file(name), 44100, 2, 60, std::move(encode)).string();
  };
  sources["mp3"] = make("minute.mp3", {"-c:a", "libmp3lame"});
  sources["aac"] = make("minute.m4a", {"-c:a", "aac"});
  sources["flac"] = make("minute.flac", {"-c:a", "flac"});
  sources["ogg"] = make("minute.ogg", {"-c:a", "libvorbis"});
  sources["wav"] = make("minute.wav", {"-c:a", "pcm_s16le"});
  RatioReporter reporter;
  const bool ran = reporter.run(argc, argv);
  for (const auto& [name, ratio] : ratios) {
    printRatio(name + " chunk / ffmpeg CLI minute", ratio.median, "p99 chunk / ffmpeg CLI minute", ratio.p99);
  }
  folder.reset();
  return ran ? 0 : 1;
}
