// Reading a 50 MB loadProject of 100,000 records on the posting thread, against one pass of
// simdjson's UTF-8 validation over the same bytes (the floor: every byte looked at once) and
// against a plain nlohmann parse of the whole text.
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "bench/common/ratio_reporter.h"
#include "engine/protocol/messages/message_reader.h"

namespace host = tessaro::audio_engine::host;

namespace {

constexpr int recordCount = 100000;
constexpr int beatsPerRecord = 2;

std::string recordBody(int index) {
  const std::string n = std::to_string(index);
  std::string body = R"({"name": "Track )" + n + R"( \"live\" édit", "filePath": "/music/artist )" + n +
                     R"(/track.flac", "sampleRate": 44100, "duration": 312.5, "bpm": 124.0,
      "cueData": {"systemCuePoints": [{"beat": 0, "time": 0.12, "type": 1, "name": "Start"},
                                      {"beat": 64, "time": 31.1, "length": 16, "type": 2, "name": "Drop \\ B"}]},
      "camelotKey": 8, "autoGain": 0.93, "fileHash": "h)" + n + R"(", "beatData": [)";
  for (int beat = 0; beat < beatsPerRecord; ++beat) {
    char element[64];
    std::snprintf(element, sizeof element, R"(%s{"nr":%d,"time":%.5f})", beat ? "," : "", beat + 1,
                  0.12 + beat * 0.48387 + index * 1e-5);
    body += element;
  }
  return body + "]}";
}

const std::string& projectText() {
  static const std::string text = [] {
    static const char* const tables[] = {"audio", "mixData", "automations", "trackEffects"};
    std::string message = R"({"type":"loadProject","epoch":1,"rev":1,"records":{"removes":[],"upserts":[)";
    for (int index = 0; index < recordCount; ++index) {
      if (index) message += ",\n";
      message += R"({"table":")" + std::string(tables[index % 4]) + R"(","key":"k)" + std::to_string(index) +
                 R"(","record":)" + recordBody(index) + "}";
    }
    return message + "]}}";
  }();
  return text;
}

void ParseLoadProject(benchmark::State& state) {
  const std::string& text = projectText();
  for (auto _ : state) {
    host::Message message = host::parseMessage(text);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void SimdjsonUtf8Validation(benchmark::State& state) {
  const std::string& text = projectText();
  for (auto _ : state) {
    const bool valid = simdjson::validate_utf8(text.data(), text.size());
    if (!valid) state.SkipWithError("not UTF-8");
    benchmark::DoNotOptimize(valid);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void NlohmannParse(benchmark::State& state) {
  const std::string& text = projectText();
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(ParseLoadProject)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(SimdjsonUtf8Validation)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void printRatios(const RatioReporter& reporter) {
  const double reader = reporter.milliseconds("ParseLoadProject");
  const double floor = reporter.milliseconds("SimdjsonUtf8Validation");
  const double nlohmann = reporter.milliseconds("NlohmannParse");
  std::printf("loadProject: %.1f MB, %d records\n", projectText().size() / 1e6, recordCount);
  if (reader > 0 && floor > 0) {
    std::printf("ratio parseMessage / simdjson UTF-8 validation: %.2f (%.1f ms vs %.1f ms)\n", reader / floor, reader,
                floor);
  }
  if (reader > 0 && nlohmann > 0) {
    std::printf("ratio parseMessage / nlohmann parse: %.2f (%.1f ms vs %.1f ms)\n", reader / nlohmann, reader, nlohmann);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  if (!reporter.run(argc, argv)) return 1;
  printRatios(reporter);
  return 0;
}
