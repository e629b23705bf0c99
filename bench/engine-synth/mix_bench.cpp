// 60 s of a 13-channel mix, each channel a playTrack note through its spectral equaliser and
// flanger, with an effects host that passes audio through, rendered with the engine's default
// options: blocks per second with 8 workers against real time (44100 / 2048 = 21.5 blocks per
// second), and on one thread against running the same FFTW plans alone (8 transforms of 2048
// points per channel and block). For reference, the engine's own pair transforms alone, which the
// default (exact) equaliser runs instead: 4 two-channel transforms per channel and block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "engine/synth/effects/i_effects_host.h"
#include "engine/synth/kernels/fast_real_fft.h"
#include "engine/synth/kernels/fft_pairs.h"
#include "engine/synth/stream_cache.h"
#include "engine/synth/synth_controller.h"

namespace synth = tessaro::audio_engine::synth;

namespace {

constexpr std::int32_t kBlock = 2048;
constexpr double kRate = 44100.0;
constexpr double kSeconds = 60.0;
constexpr int kChannels = 13;
const int kBlocks = static_cast<int>(kSeconds * kRate / kBlock);

class PassThroughHost : public synth::IEffectsHost {
 public:
  bool canInitializeProcessAudio() override { return false; }
  bool canResetProcessing() override { return false; }
  synth::LatencyInfo initializeProcessAudio(std::int32_t) override { return {}; }
  void resetProcessing(std::int32_t) override {}
  std::vector<std::string> getMultiEffectInstances(std::int32_t) override { return {}; }
  void setMultiEffectParameters(std::int32_t, const std::string&, const std::vector<synth::MultiEffectParameter>&) override {}
  void setParameters(std::int32_t, const std::vector<synth::ParameterChange>&) override {}
  void enablePluginProcessing(std::int32_t, const std::string&, bool) override {}
  void processLoopcloudAudio(float*, float*, std::int32_t, const synth::Transport&) override {}
  std::optional<synth::LaneResult> processAudio(std::int32_t, float*, float*, std::int32_t, const synth::Transport&,
                                                std::vector<synth::ParameterChange>&) override {
    return synth::LaneResult{};
  }
  bool hasPlugin(std::int32_t, const std::string&) override { return false; }
  std::optional<std::string> multiEffectInstanceName(std::int32_t, const std::string&) override { return std::nullopt; }
};

// One source of a little more than the mix, in blocks of a second, read by every channel at its
// own offset.
synth::StreamCache& source() {
  static synth::StreamCache* cache = [] {
    auto* made = new synth::StreamCache;
    made->setSampleRate("tone", kRate);
    const auto frames = static_cast<std::int64_t>((kSeconds + 2) * kRate);
    std::vector<float> left(44100), right(44100);
    for (std::int64_t start = 0; start < frames; start += 44100) {
      for (std::int64_t i = 0; i < 44100; ++i) {
        const double t = static_cast<double>(start + i) / kRate;
        left[i] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 330 * t));
        right[i] = static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * 440 * t));
      }
      made->putCopy({left.data(), right.data(), left.size()}, "tone", 0, start, 44100, 0);
    }
    return made;
  }();
  return *cache;
}

std::vector<synth::ControlListEntry> controls() {
  return {{"volume", 7, 0.0, 0, 0},           {"pan", 10, 0.5, 0, 0},          {"attack", 73, 5.0, 0, 0},
          {"eq_band_frequency", 102, 1000, 0, 0}, {"eq_band_width", 103, 0.5, 0, 0}, {"eq_band_smooth", 105, 0.5, 0, 0},
          {"eq-low", 106, 1.0, 0, 0},          {"eq-mid", 107, 1.0, 0, 0},      {"eq-high", 108, 1.0, 0, 0},
          {"eq_low_frequency", 109, 200, 0, 0}, {"eq_low_width", 110, 0.5, 0, 0}, {"eq_high_frequency", 111, 5000, 0, 0},
          {"eq_high_width", 112, 0.5, 0, 0}};
}

void renderMix(std::int32_t workers) {
  PassThroughHost host;
  synth::SynthControllerOptions options;
  options.synth.blockSize = kBlock;
  synth::SynthController controller(options);
  synth::StudioChannelsOptions desk;
  desk.useEffectsHost = true;
  controller.setup(desk, controls(), &source(), kRate, workers);
  controller.engine()->effectsHost = &host;
  controller.skipSourceCheck = true;
  std::int64_t delivered = 0;
  controller.start([&](std::vector<float>, const synth::RecordMetaData&) { ++delivered; });
  for (std::int32_t channel = 0; channel < kChannels; ++channel) {
    synth::NoteRecord record;
    record.channel = channel;
    record.source = "tone";
    record.sourceOffset = 0.1 * channel;
    controller.addNote(controller.engine()->time, record, 0.0, 0.0);
  }
  controller.renderUntil(kBlocks * controller.engine()->blockDuration);
  controller.halt();
  if (delivered < kBlocks - 1) std::fprintf(stderr, "mix: only %lld blocks delivered\n", static_cast<long long>(delivered));
}

void BM_Mix8Workers(benchmark::State& state) {
  for (auto _ : state) renderMix(8);
  state.counters["blocks/s"] = benchmark::Counter(kBlocks, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Mix8Workers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

void BM_Mix1Thread(benchmark::State& state) {
  for (auto _ : state) renderMix(1);
  state.counters["blocks/s"] = benchmark::Counter(kBlocks, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Mix1Thread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

// The transforms alone: per channel and block, 2 frames x 2 channels forward and back (the
// inverse's input refreshed first, since a complex-to-real transform overwrites its input).
void BM_FftFloor(benchmark::State& state) {
  const synth::FastFftSetup& setup = synth::fastFftSetup(kBlock);
  synth::FastFftContext& context = synth::fastFftContext(kBlock);
  for (std::int32_t i = 0; i < kBlock; ++i) context.real[0][i] = static_cast<float>(std::sin(0.01 * i));
  fftwf_execute_dft_r2c(setup.forward.get(), context.real[0], context.complex[0]);
  std::vector<fftwf_complex> spectrum(kBlock / 2 + 1);
  std::memcpy(spectrum.data(), context.complex[0], spectrum.size() * sizeof(fftwf_complex));
  for (auto _ : state) {
    for (int block = 0; block < kBlocks; ++block) {
      for (int channel = 0; channel < kChannels; ++channel) {
        for (int transform = 0; transform < 4; ++transform) {
          fftwf_execute_dft_r2c(setup.forward.get(), context.real[0], context.complex[0]);
          std::memcpy(context.complex[1], spectrum.data(), spectrum.size() * sizeof(fftwf_complex));
          fftwf_execute_dft_c2r(setup.inverse.get(), context.complex[1], context.real[1]);
        }
      }
    }
    benchmark::DoNotOptimize(context.real[1][0]);
  }
}
BENCHMARK(BM_FftFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

// The exact path's transforms alone: per channel and block, two frames forward and two back, each
// over fresh input (a transform works in place).
void BM_PairFft(benchmark::State& state) {
  std::vector<float> fresh(static_cast<std::size_t>(4 * kBlock)), items(fresh.size());
  for (std::size_t i = 0; i < fresh.size(); ++i) fresh[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
  for (auto _ : state) {
    for (int block = 0; block < kBlocks; ++block) {
      for (int channel = 0; channel < kChannels; ++channel) {
        for (int transform = 0; transform < 4; ++transform) {
          std::memcpy(items.data(), fresh.data(), fresh.size() * sizeof(float));
          synth::fftPairs(items.data(), kBlock, transform < 2 ? -1 : 1);
        }
      }
    }
    benchmark::DoNotOptimize(items[0]);
  }
}
BENCHMARK(BM_PairFft)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  return runWithRatios(argc, argv,
                       {{"BM_Mix1Thread", "BM_FftFloor"},
                        {"BM_PairFft", "BM_FftFloor"},
                        {"BM_Mix8Workers", "real time", kSeconds * 1e9}});
}
