// A typical tsofx preset (filter, isolator, a 3-band split with an echo, reverb and trim, 3 controls,
// 2 modulators) through Rack::process on 2048-frame stereo blocks at 44.1 kHz, against the same
// modules processed directly in a plain loop; and compilePreset of its text against JUCE's JSON
// parse of the same text, measured in the same run. Presets of many object members, which JUCE's
// parser reads in time that grows with the square of their number: one of 200,000 members in its
// root object (refused) and one of 4 MiB, the largest a multi-effect takes, of members within the
// reader's bounds (loaded), each against nlohmann's parse of the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/common/ratio_reporter.h"
#include "effects/modules/filters/band_isolator.h"
#include "effects/modules/dsp/band_filter_bank.h"
#include "effects/modules/module_registry.h"
#include "effects/presets/preset_compiler.h"
#include "testing/paths/test_folders.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int kFrames = 2048;

const std::string& presetText() {
  static const std::string text = [] {
    const auto file = test_folders::source() / "effects/presets/tests/fixtures/typical.tsofx.json";
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("missing " + file.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return text;
}

struct Block {
  std::vector<float> left, right;
  float* channels[2];
  Block() : left(kFrames), right(kFrames) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    for (int i = 0; i < kFrames; ++i) left[std::size_t(i)] = right[std::size_t(i)] = noise(random);
    channels[0] = left.data();
    channels[1] = right.data();
  }
};

void rackProcess(benchmark::State& state) {
  const std::string& text = presetText();
  tso::RackBuildResult built = tso::compilePreset(text.data(), text.size(), {});
  if (!built.rack) {
    state.SkipWithError(built.error.c_str());
    return;
  }
  tso::Rack& rack = *built.rack;
  rack.setGlobalLatencyMs(5.0);
  rack.prepare(kRate, kFrames);
  rack.setControl(0, 0.7f);
  rack.setControl(1, 0.5f);
  rack.setControl(2, 0.6f);
  Block block;
  tso::Transport transport{kRate, 128.0, 0.0, true};
  for (auto _ : state) {
    rack.process(block.channels, 2, kFrames, transport);
    transport.beatPosition += kFrames / kRate * 128.0 / 60.0;
    benchmark::DoNotOptimize(block.left.data());
  }
}

std::unique_ptr<tso::Module> module(const char* id, std::initializer_list<std::pair<const char*, float>> params) {
  std::unique_ptr<tso::Module> m = tso::createModule(id);
  for (const auto& [name, value] : params) m->setParamValue(m->paramIndex(name), value);
  m->prepare(kRate, kFrames);
  return m;
}

// The preset's modules in series, each through the operation the rack calls (the isolator refilling
// from its input, the split's bands through the same filter bank), without the rack's graph, mixers,
// delays, guard, controls, mappings and modulators.
void plainModules(benchmark::State& state) {
  auto filter = module("tso.filter", {{"freq", 8000.0f}});
  auto isolator = module("tso.isolator", {});
  auto echo = module("tso.echo", {{"time_ms", 250.0f}});
  auto reverb = module("tso.reverb", {});
  auto trim = module("tso.trim", {{"level", -6.0f}});
  tso::BandFilterBank bank;
  bank.prepare(kRate, 20.0);
  bank.setBandCount(3);
  bank.snapCrossover(0, 300.0f);
  bank.snapCrossover(1, 3000.0f);
  std::vector<float> bands(6 * std::size_t(kFrames));
  float* slices[6];
  for (int k = 0; k < 6; ++k) slices[k] = bands.data() + std::size_t(k) * kFrames;
  auto* isolatorModule = static_cast<tso::BandIsolator*>(isolator.get());
  Block block;
  std::vector<float> reference(2 * std::size_t(kFrames));
  float* referenceChannels[2] = {reference.data(), reference.data() + kFrames};
  tso::Transport transport{kRate, 128.0, 0.0, true};
  for (auto _ : state) {
    filter->process(block.channels, 2, kFrames, &transport);
    std::copy(block.left.begin(), block.left.end(), referenceChannels[0]);
    std::copy(block.right.begin(), block.right.end(), referenceChannels[1]);
    isolatorModule->processWithFx(block.channels, referenceChannels, 2, kFrames);
    bank.split(block.channels, 2, kFrames, slices);
    float* mid[2] = {slices[2], slices[3]};
    echo->process(mid, 2, kFrames, &transport);
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < kFrames; ++i)
        block.channels[c][i] = slices[c][i] + slices[2 + c][i] + slices[4 + c][i];
    reverb->process(block.channels, 2, kFrames, &transport);
    trim->process(block.channels, 2, kFrames, &transport);
    transport.beatPosition += kFrames / kRate * 128.0 / 60.0;
    benchmark::DoNotOptimize(block.left.data());
  }
}

void compileTypical(benchmark::State& state) {
  const std::string& text = presetText();
  for (auto _ : state) {
    tso::RackBuildResult built = tso::compilePreset(text.data(), text.size(), {});
    if (!built.rack) state.SkipWithError(built.error.c_str());
    benchmark::DoNotOptimize(built.rack.get());
  }
}

void juceParse(benchmark::State& state) {
  const juce::String text = juce::String::fromUTF8(presetText().data(), int(presetText().size()));
  for (auto _ : state) {
    juce::var parsed;
    benchmark::DoNotOptimize(juce::JSON::parse(text, parsed).wasOk());
  }
}

// `count` members "m0": 0 to "m<count - 1>": 0, without the braces.
std::string members(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? ", \"m" : "\"m") + std::to_string(i) + "\": 0";
  return text;
}

const std::string& wideText() {
  static const std::string text = "{" + members(200000) + "}";
  return text;
}

// A preset of 4 MiB whose provenance holds objects of 1,024 members each.
const std::string& largestText() {
  static const std::string text = [] {
    constexpr std::size_t kLargest = 4 << 20;
    const std::string object = "{" + members(1024) + "}";
    std::string within;
    while (within.size() + 2 * object.size() < kLargest) within += (within.empty() ? "" : ", ") + object;
    return presetText().substr(0, presetText().rfind('}')) + ", \"provenance\": [" + within + "]}";
  }();
  return text;
}

void compileText(benchmark::State& state, const std::string& text, bool loads) {
  for (auto _ : state) {
    tso::RackBuildResult built = tso::compilePreset(text.data(), text.size(), {});
    if ((built.rack != nullptr) != loads) state.SkipWithError(loads ? built.error.c_str() : "not refused");
    benchmark::DoNotOptimize(built.rack.get());
  }
}

void nlohmannParse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text).size());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("Rack::process/typical", rackProcess)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("modules/plain_loop", plainModules)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("compilePreset/typical", compileTypical)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("juce::JSON::parse/typical", juceParse)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("compilePreset/200000 members", [](benchmark::State& state) {
    compileText(state, wideText(), false);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("nlohmann::json::parse/200000 members", [](benchmark::State& state) {
    nlohmannParse(state, wideText());
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("compilePreset/4 MiB of members", [](benchmark::State& state) {
    compileText(state, largestText(), true);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("nlohmann::json::parse/4 MiB of members", [](benchmark::State& state) {
    nlohmannParse(state, largestText());
  })->Unit(benchmark::kMillisecond);
  return runWithRatios(argc, argv,
                       {{"Rack::process/typical", "modules/plain_loop"},
                        {"compilePreset/typical", "juce::JSON::parse/typical"},
                        {"compilePreset/200000 members", "nlohmann::json::parse/200000 members"},
                        {"compilePreset/4 MiB of members", "nlohmann::json::parse/4 MiB of members"}});
}
