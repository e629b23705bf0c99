// The Vesk features module on a five-minute track (its seconds per minute of audio on one lane),
// beside decoding the same file alone; and the module with its energy extractor
// against the one without (the energy extractor is said to cost about 2.9 times the rest).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "analysis/audio/audio_loader.h"
#include "analysis/vesk/vesk_module.h"
#include "bench/common/ratio_reporter.h"

namespace {

namespace audio = tessaro::inference::audio;
constexpr double kMinutes = 5.0;

std::filesystem::path folder;
std::string track;
std::unique_ptr<audio::AudioBuffer> decoded;

// Seconds of work per minute of audio beside the usual times.
void perMinute(benchmark::State& state) {
  state.counters["s_per_audio_min"] = benchmark::Counter(kMinutes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void decodeFile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(audio::decodeAudioFile(track, audio::AudioDecodeOptions{}));
  perMinute(state);
}

void veskFeatures(benchmark::State& state, bool energy) {
  const std::span<const float> mono = decoded->mono();
  for (auto _ : state) {
    // A buffer of its own each time: the modules share their work through the buffer.
    const audio::AudioBuffer track = audio::AudioBuffer::view(mono.data(), static_cast<std::int32_t>(mono.size()), 1, 44100);
    tessaro::inference::vesk::VeskModule module(energy);
    benchmark::DoNotOptimize(module.analyze(track, nullptr));
  }
  perMinute(state);
}

}  // namespace

int main(int argc, char** argv) {
  folder = std::filesystem::temp_directory_path() / ("vesk-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  track = (folder / "track.flac").string();
  // Two chords a bar at 128 BPM with a click on every beat, stereo FLAC.
  const std::string music =
      "aevalsrc='0.2*sin(2*PI*(220+55*mod(floor(t/1.875),2))*t)+0.2*sin(2*PI*330*t)+"
      "0.5*exp(-60*mod(t,0.46875))*sin(2*PI*1800*t)|0.2*sin(2*PI*277*t)+0.5*exp(-60*mod(t,0.46875))*sin(2*PI*1800*t)'"
      ":s=44100:d=300";
  const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"" + music + "\" -c:a flac '" + track + "'";
  if (std::system(command.c_str()) != 0) return 1;
  decoded = std::make_unique<audio::AudioBuffer>(audio::decodeAudioFile(track, audio::AudioDecodeOptions{}));
  decoded->computeMono();

  benchmark::RegisterBenchmark("DecodeAudioFile", decodeFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
  benchmark::RegisterBenchmark("VeskFeatures", veskFeatures, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
  benchmark::RegisterBenchmark("VeskFeaturesEnergy", veskFeatures, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
  RatioReporter reporter;
  const bool ran = reporter.run(argc, argv);
  reporter.printRatios({{"VeskFeatures", "DecodeAudioFile"}, {"VeskFeaturesEnergy", "VeskFeatures"}});
  // The module's own time per minute of audio, on one lane.
  if (const std::optional<BenchmarkSpread> features = reporter.spread("VeskFeatures")) {
    printRatio("VeskFeatures s / audio minute", features->median / 1e9 / kMinutes,
               "worst VeskFeatures s / audio minute", features->worst / 1e9 / kMinutes);
  } else {
    printUnmeasuredRatio("VeskFeatures s / audio minute", "VeskFeatures was not measured");
  }
  decoded.reset();
  std::filesystem::remove_all(folder);
  return ran ? 0 : 1;
}
