// Presets of the external multi-effect suite through MultiEffectModule::loadPreset into an instance of
// the test suite, each against a peer measured in the same run:
// - a preset entry of 100,000 members, which JUCE's parser reads in time that grows with the square
//   of their number, with DEBUG off (the entry is not read) and on (the guard stops at the bound),
//   against nlohmann's parse of the same entry;
// - an entry of 4 MiB of 1,024-member objects, the heaviest one the bounds let JUCE parse (DEBUG on),
//   against nlohmann's parse of the same entry;
// - a 255,000,000-byte entry of blanks deflated to about 250 KB (DEBUG on: too large to be read),
//   against JUCE's inflating of that entry, the least that reading it would cost.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include "bench/common/ratio_reporter.h"
#include "effects/foundation/logging/logger.h"
#include "effects/lanes/multieffect/multi_effect_module.h"
#include "effects/lanes/multieffect/tests/multi_effect_test_presets.h"

namespace {

using tessaro::LogLevel;

// Objects of 1,024 members each, as many as 4 MiB hold.
std::string largestText() {
  std::string object = "{";
  for (int i = 0; i < 1024; ++i) object += (i ? ", \"m" : "\"m") + std::to_string(i) + "\": 0";
  object += "}";
  std::string text = R"({"preset": {"name": "Largest"}, "data": [)";
  for (bool first = true; text.size() + object.size() + 4 < (std::size_t(4) << 20); first = false)
    text += (first ? "" : ", ") + object;
  return text + "]}";
}

const std::string& wideText() {
  static const std::string text = multieffect_test::wideText(100000);
  return text;
}

const std::string& heaviestText() {
  static const std::string text = largestText();
  return text;
}

// One instance of the test suite for the whole run, and the log at the level a row asks for.
class Suite {
 public:
  static Suite& get() {
    static Suite suite;
    return suite;
  }
  bool load(const juce::MemoryBlock& preset) { return module.loadPreset(instance, preset); }
  void logAt(LogLevel level) {
    tessaro::Logger::Initialize(logFile.getFile().getFullPathName().toStdString(), level, 0, false, true, false);
  }

 private:
  Suite() {
    if (!module.open(multieffect_test::suiteFile())) throw std::runtime_error("the test suite does not open");
    instance = module.createInstance();
    if (instance == nullptr) throw std::runtime_error("the test suite made no instance");
  }
  juce::TemporaryFile logFile{".log"};
  MultiEffectModule module;
  MultiEffectModule::Instance* instance = nullptr;
};

void loadPreset(benchmark::State& state, const juce::MemoryBlock& preset, LogLevel level) {
  Suite& suite = Suite::get();
  suite.logAt(level);
  for (auto _ : state)
    if (!suite.load(preset)) state.SkipWithError("the preset was refused");
}

void nlohmannParse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text).size());
}

void inflate(benchmark::State& state, const juce::MemoryBlock& preset) {
  for (auto _ : state) {
    juce::ZipFile archive(new juce::MemoryInputStream(preset, false), true);
    std::unique_ptr<juce::InputStream> entry(archive.createStreamForEntry(0));
    char chunk[65536];
    juce::int64 total = 0;
    for (int read; (read = entry->read(chunk, sizeof chunk)) > 0;) total += read;
    if (total != archive.getEntry(0)->uncompressedSize) state.SkipWithError("the entry did not inflate whole");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const juce::MemoryBlock wide = multieffect_test::zipOf({{"preset.json", wideText()}});
  const juce::MemoryBlock heaviest = multieffect_test::zipOf({{"preset.json", heaviestText()}});
  const juce::MemoryBlock& padded = multieffect_test::paddedPreset();
  const auto milliseconds = [](benchmark::internal::Benchmark* row) { row->Unit(benchmark::kMillisecond); };
  milliseconds(benchmark::RegisterBenchmark("loadPreset/100000 members, DEBUG off",
                                            [&](benchmark::State& state) { loadPreset(state, wide, LogLevel::Info); }));
  milliseconds(benchmark::RegisterBenchmark("loadPreset/100000 members, DEBUG on", [&](benchmark::State& state) {
    loadPreset(state, wide, LogLevel::Debug);
  }));
  milliseconds(benchmark::RegisterBenchmark("nlohmann::json::parse/100000 members",
                                            [](benchmark::State& state) { nlohmannParse(state, wideText()); }));
  milliseconds(benchmark::RegisterBenchmark("loadPreset/4 MiB of members, DEBUG on", [&](benchmark::State& state) {
    loadPreset(state, heaviest, LogLevel::Debug);
  }));
  milliseconds(benchmark::RegisterBenchmark("nlohmann::json::parse/4 MiB of members",
                                            [](benchmark::State& state) { nlohmannParse(state, heaviestText()); }));
  milliseconds(benchmark::RegisterBenchmark("loadPreset/255000000 blanks, DEBUG on", [&](benchmark::State& state) {
    loadPreset(state, padded, LogLevel::Debug);
  }));
  milliseconds(benchmark::RegisterBenchmark("juce inflate/255000000 blanks",
                                            [&](benchmark::State& state) { inflate(state, padded); }));
  const int status = runWithRatios(argc, argv,
                                   {{"loadPreset/100000 members, DEBUG off", "nlohmann::json::parse/100000 members"},
                                    {"loadPreset/100000 members, DEBUG on", "nlohmann::json::parse/100000 members"},
                                    {"loadPreset/4 MiB of members, DEBUG on", "nlohmann::json::parse/4 MiB of members"},
                                    {"loadPreset/255000000 blanks, DEBUG on", "juce inflate/255000000 blanks"}});
  // The logger writes its last lines at exit: into no file, so that the temporary one goes for good.
  tessaro::Logger::Initialize(std::string(), LogLevel::Fatal, 0, false, false, true);
  return status;
}
