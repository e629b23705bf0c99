// Reading a 50 MB loadProject of 100,000 records on the posting thread, against simdjson's own
// parse of the same bytes into its document (every value read, strings unescaped, with a parser
// kept between parses as the reader keeps its own) and, for reference,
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

// Builds one loadProject text on first use and has three benchmarks parse it, each reporting bytes
// per second from the text's size. recordBody writes a single record, projectText joins
// recordCount of them and keeps the result in a static, and each loop parses the whole text again.
// main runs the benchmarks before it prints ratios, because the ratios come from the times that
// run gathered.
constexpr int recordCount = 100000;
constexpr int beatsPerRecord = 2;

// The raw strings keep their backslashes, so the text holds real JSON escapes (\" and \\) beside a
// non-ASCII letter and line breaks between fields. The index goes into the name, path and hash, so
// these differ from record to record.
std::string recordBody(int index) {
  const std::string n = std::to_string(index);
  std::string body = R"({"name": "Track )" + n + R"( \"live\" édit", "filePath": "/music/artist )" + n +
                     R"(/track.flac", "sampleRate": 44100, "duration": 312.5, "bpm": 124.0,
      "cueData": {"systemCuePoints": [{"beat": 0, "time": 0.12, "type": 1, "name": "Start"},
                                      {"beat": 64, "time": 31.1, "length": 16, "type": 2, "name": "Drop \\ B"}]},
      "camelotKey": 8, "autoGain": 0.93, "fileHash": "h)" + n + R"(", "beatData": [)";
  for (int beat = 0; beat < beatsPerRecord; ++beat) {
    // The longest element comes from index 99999 and beat 1: ,{"nr":2,"time":1.60386} is 24
    // characters and a terminator, well within 64.
    char element[64];
    std::snprintf(element, sizeof element, R"(%s{"nr":%d,"time":%.5f})", beat ? "," : "", beat + 1,
                  0.12 + beat * 0.48387 + index * 1e-5);
    body += element;
  }
  return body + "]}";
}

const std::string& projectText() {
  static const std::string text = [] {
    // index % 4 deals the records round the four tables, 25,000 to each; index 5, for example,
    // becomes key k5 in mixData.
    static const char* const tables[] = {"audio", "mixData", "automations", "trackEffects"};
    std::string message = R"({"type":"loadProject","epoch":1,"rev":1,"records":{"removes":[],"upserts":[)";
    for (int index = 0; index < recordCount; ++index) {
      // The separator goes before every record but the first, since JSON allows no trailing comma.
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
    // The message is destroyed inside the loop, so freeing it is part of the measured time.
    host::Message message = host::parseMessage(text);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void SimdjsonParse(benchmark::State& state) {
  // simdjson reads a little past the end of its input, so the text is copied once, before the
  // loop, into a string with the padding it needs.
  const simdjson::padded_string text(projectText());
  // The parser owns the document and root only points into it, so a root is valid until the next
  // parse reuses those buffers.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(text).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson refused the text");
      return;
    }
    benchmark::DoNotOptimize(root);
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
BENCHMARK(SimdjsonParse)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void printRatios(const RatioReporter& reporter) {
  std::printf("loadProject: %.1f MB, %d records\n", projectText().size() / 1e6, recordCount);
  reporter.printRatios({{"ParseLoadProject", "SimdjsonParse"}, {"ParseLoadProject", "NlohmannParse"}});
}

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  if (!reporter.run(argc, argv)) return 1;
  printRatios(reporter);
  return 0;
}
