// One 2048-frame stereo block at 44.1 kHz through every built-in module, at its defaults and at its
// heaviest settings, as a share of the block's real-time duration (46.4 ms); where JUCE has an
// equivalent processor, the ratio of the module's time to JUCE's, measured in the same run.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include "bench/common/ratio_reporter.h"
#include "effects/modules/band_isolator.h"
#include "effects/modules/module_registry.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int kFrames = 2048;
constexpr double kBlockMicroseconds = 1e6 * kFrames / kRate;

struct Setting {
  const char* id;
  float value;
};

// A setting that alternates between two values on every block, so that its glide never rests.
struct Moving {
  const char* id;
  float a;
  float b;
};

struct ModuleLoad {
  const char* name;
  std::vector<Setting> settings;
  std::vector<Moving> moving;
};

struct ModuleBench {
  const char* id;
  ModuleLoad defaults;
  ModuleLoad heaviest;
};

const std::vector<ModuleBench>& benches() {
  static const std::vector<ModuleBench> all = {
      {"tso.isolator", {"defaults", {}, {}},
       {"heaviest", {{"mode", 1}, {"low_kill", 1}, {"high_cut", 60}}, {{"xover_low", 200, 400}, {"xover_high", 3000, 6000}}}},
      {"tso.comb", {"defaults", {}, {}},
       {"heaviest", {{"amount", 100}, {"stereo", 1}}, {{"spacing", 300, 3000}, {"amount", 60, 100}}}},
      {"tso.compressor", {"defaults", {}, {}},
       {"heaviest", {{"detector", 1}, {"auto_mk", 100}, {"blend", 70}}, {{"key_hp_hz", 200, 400}, {"thr_db", -30, -20}}}},
      {"tso.contour", {"defaults", {}, {}},
       {"heaviest", {{"lower_mode", 1}, {"amount", 60}, {"blend", 70}}, {{"drive_db", 0, 6}, {"time", 1, 2}}}},
      {"tso.drive", {"defaults", {}, {}},
       {"heaviest", {{"mode", 3}, {"quality", 2}, {"punch", 1}, {"asym", 0.5f}}, {{"drive_db", 20, 30}, {"tone_hz", 4000, 8000}, {"pre_hp_hz", 100, 200}}}},
      {"tso.filter", {"defaults", {}, {}},
       {"heaviest", {{"mode", 1}, {"character", 1}, {"slope_lp", 36}, {"q", 8}, {"drive_db", 12}}, {{"freq", 500, 2000}}}},
      {"tso.gate", {"defaults", {}, {}}, {"heaviest", {{"open_db", -20}, {"floor_db", -30}}, {{"release_ms", 50, 100}}}},
      {"tso.limiter", {"defaults", {}, {}},
       {"heaviest", {{"soft_clip", 1}, {"drive_db", 12}, {"lookahead_ms", 5}}, {{"trim_db", -1, 0}, {"release_ms", 20, 40}}}},
      {"tso.punch", {"defaults", {}, {}},
       {"heaviest", {{"punch_db", 12}, {"body_db", -12}}, {{"response", 1, 2}, {"focus_hz", 200, 400}}}},
      {"tso.trim", {"defaults", {}, {}}, {"heaviest", {}, {{"level", -6, 0}}}},
  };
  return all;
}

// Music-like input: noise with a slow envelope, around -12 dBFS.
std::vector<std::vector<float>> makeInput() {
  std::mt19937 generator(7);
  std::normal_distribution<float> normal(0.0f, 0.25f);
  std::vector<std::vector<float>> channels(2, std::vector<float>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    const float envelope = 0.5f + 0.5f * float(std::sin(2.0 * 3.14159265358979 * i / 700.0));
    for (auto& channel : channels) channel[std::size_t(i)] = std::clamp(normal(generator) * envelope, -1.0f, 1.0f);
  }
  return channels;
}

class Block {
 public:
  Block() : source_(makeInput()), work_(source_) {
    pointers_[0] = work_[0].data();
    pointers_[1] = work_[1].data();
  }
  // The block again with fresh input, so every pass sees the same signal.
  float* const* refill() {
    for (int c = 0; c < 2; ++c) std::copy(source_[std::size_t(c)].begin(), source_[std::size_t(c)].end(), work_[std::size_t(c)].begin());
    return pointers_;
  }
  float* const* channels() { return pointers_; }

 private:
  std::vector<std::vector<float>> source_;
  std::vector<std::vector<float>> work_;
  float* pointers_[2];
};

void runModule(benchmark::State& state, const ModuleBench& bench, const ModuleLoad& load) {
  std::unique_ptr<tso::Module> module = tso::createModule(bench.id);
  for (const Setting& s : load.settings) module->setParamValue(module->paramIndex(s.id), s.value);
  module->prepare(kRate, kFrames);
  auto* isolator = dynamic_cast<tso::BandIsolator*>(module.get());
  Block block;
  Block second;
  bool flip = false;
  for (auto _ : state) {
    for (const Moving& m : load.moving) module->setParamValue(module->paramIndex(m.id), flip ? m.a : m.b);
    flip = !flip;
    float* const* channels = block.refill();
    if (isolator != nullptr && !load.settings.empty())
      isolator->processWithFx(channels, second.channels(), 2, kFrames);
    else
      module->process(channels, 2, kFrames, nullptr);
    benchmark::DoNotOptimize(channels[0][kFrames - 1]);
    benchmark::ClobberMemory();
  }
}

juce::dsp::ProcessSpec spec() { return {kRate, juce::uint32(kFrames), 2}; }

template <typename Processor>
void runJuce(benchmark::State& state, Processor& processor) {
  processor.prepare(spec());
  Block block;
  for (auto _ : state) {
    float* const* channels = block.refill();
    juce::dsp::AudioBlock<float> audio(channels, 2, size_t(kFrames));
    processor.process(juce::dsp::ProcessContextReplacing<float>(audio));
    benchmark::DoNotOptimize(channels[0][kFrames - 1]);
    benchmark::ClobberMemory();
  }
}

void juceCompressor(benchmark::State& state) {
  juce::dsp::Compressor<float> compressor;
  compressor.setThreshold(-18.0f);
  compressor.setRatio(3.0f);
  compressor.setAttack(10.0f);
  compressor.setRelease(120.0f);
  runJuce(state, compressor);
}

void juceLimiter(benchmark::State& state) {
  juce::dsp::Limiter<float> limiter;
  limiter.setThreshold(-0.3f);
  limiter.setRelease(50.0f);
  runJuce(state, limiter);
}

void juceStateVariableFilter(benchmark::State& state) {
  juce::dsp::StateVariableTPTFilter<float> filter;
  filter.setType(juce::dsp::StateVariableTPTFilterType::lowpass);
  filter.setCutoffFrequency(1000.0f);
  filter.setResonance(0.70710678f);
  runJuce(state, filter);
}

// Our filter in the shape of JUCE's: one clean 12 dB/oct low-pass section.
const ModuleLoad kFilterLikeJuce = {"juce_peer", {{"mode", 1}, {"slope_lp", 12}}, {}};
const ModuleBench kFilterPeer = {"tso.filter", kFilterLikeJuce, kFilterLikeJuce};

}  // namespace

int main(int argc, char** argv) {
  for (const ModuleBench& bench : benches()) {
    for (const ModuleLoad* load : {&bench.defaults, &bench.heaviest}) {
      benchmark::RegisterBenchmark((std::string(bench.id) + "/" + load->name).c_str(),
                                   [&bench, load](benchmark::State& state) { runModule(state, bench, *load); })
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RegisterBenchmark("tso.filter/juce_peer", [](benchmark::State& state) {
    runModule(state, kFilterPeer, kFilterLikeJuce);
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("juce::dsp::Compressor", juceCompressor)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("juce::dsp::Limiter", juceLimiter)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("juce::dsp::StateVariableTPTFilter", juceStateVariableFilter)->Unit(benchmark::kMicrosecond);

  RatioReporter reporter;
  if (!reporter.run(argc, argv)) return 1;

  std::printf("\nShare of the real-time budget of one block (%d frames at %.0f Hz = %.1f ms), one core:\n", kFrames, kRate,
              kBlockMicroseconds / 1000.0);
  for (const auto& [name, ns] : reporter.measured())
    if (name.rfind("tso.", 0) == 0) std::printf("  %-28s %8.3f %%\n", name.c_str(), 100.0 * ns / 1e3 / kBlockMicroseconds);
  const std::pair<const char*, const char*> peers[] = {{"tso.compressor/defaults", "juce::dsp::Compressor"},
                                                       {"tso.limiter/defaults", "juce::dsp::Limiter"},
                                                       {"tso.filter/juce_peer", "juce::dsp::StateVariableTPTFilter"}};
  std::printf("\nTime against JUCE's equivalent in this run (module / JUCE):\n");
  for (const auto& [ours, theirs] : peers) {
    const std::optional<double> a = reporter.nanoseconds(ours);
    const std::optional<double> b = reporter.nanoseconds(theirs);
    if (a && b && *b > 0.0) std::printf("  %-28s vs %-36s %6.2f x\n", ours, theirs, *a / *b);
  }
  return 0;
}
