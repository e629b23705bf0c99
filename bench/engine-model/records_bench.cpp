// Loading a large project from raw record texts against a bare simdjson parse of the same texts,
// and the cost of a one-record edit with the project rebuilt, printed beside the load; and an
// effect's parameters read in descending name order against ascending order.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "bench/common/ratio_reporter.h"
#include "engine/model/effects/effect_record.h"
#include "engine/model/project/project.h"
#include "engine/model/store/record_store.h"

namespace model = tessaro::audio_engine::model;

namespace {

constexpr int audioRecords = 200;
// The beat grid in audioText ends at the literal index 1999, which is beatsPerAudio - 1, so the
// two must change together.
constexpr int beatsPerAudio = 2000;
// Mix record i names audio record "t" + i as its libraryKey, so with more mix records than audio
// records some would refer to a track that is not in the corpus.
constexpr int mixRecords = 200;

std::string audioText(int index) {
  std::string text = R"({"name": "Track )" + std::to_string(index) + R"(", "filePath": "/music/track-)" +
                     std::to_string(index) + R"(.flac", "sampleRate": 44100, "duration": 312.5, "bpm": 124.0,
    "bpmLine": [{"time": 0, "beatNr": 0, "value": 124.0}, {"time": 120.5, "beatNr": 249, "value": 124.5}],
    "beatQuantize": true, "beatsPerBar": 4, "beatDataSource": "grid1", "stemsOnDevice": false,
    "beatGrids": [{"beatDataSource": "grid1", "trackStructureKey": "", "startAnchorIx": 0, "endAnchorIx": 1999}],
    "cueData": {"systemCuePoints": [{"beat": 0, "time": 0.12, "length": 0, "type": 1, "name": "Start", "cueKey": "c1"},
                                    {"beat": 64, "time": 31.1, "length": 16, "type": 2, "name": "Drop", "cueKey": "c2"}]},
    "camelotKey": 8, "veskKey": 3, "autoGain": 0.93, "fileHash": "h)" +
                     std::to_string(index) + R"(", "beatData": [)";
  for (int beat = 0; beat < beatsPerAudio; ++beat) {
    if (beat) text += ',';
    // The longest element at these sizes is about 52 characters. A longer one would be cut off by
    // snprintf and leave the text invalid JSON.
    char element[96];
    // Beats are 60/124 s apart, matching the bpm of 124, and each record's times are shifted by
    // 0.1 ms per index so that no two records hold the same ones. Beat 64, for example, gets nr
    // 65, type 1 (64 is a multiple of 4) and phraseNr 1.
    std::snprintf(element, sizeof element, R"({"nr":%d,"time":%.6f,"type":%d,"phraseNr":%d})", beat + 1,
                  0.12 + beat * 0.4838709677 + index * 1e-4, beat % 4 == 0 ? 1 : 0, beat / 64);
    text += element;
  }
  text += "]}";
  return text;
}

// The channel cycles through 0 to 3 with the index. EditOneRecordAndRebuild searches this text for
// the exact spelling of the channel member, spacing included, so a change of format here must be
// carried over there.
std::string mixText(int index) {
  const std::string n = std::to_string(index);
  return R"({"libraryKey": "t)" + n + R"(", "channel": )" + std::to_string(index % 4) + R"(,
    "mixMap": [{"time": 0, "duration": 64, "trackBeatIx": 0}, {"time": 64, "duration": 128, "trackBeatIx": 64}],
    "cueData": {"loopMode": 0, "systemCuePoints": [{"beat": 0, "time": 0.12, "type": 1, "name": "In", "cueKey": "k"}]},
    "fades": {"in": {"duration": 16, "skew": 0.5, "slope": 1}, "out": {"duration": 16, "skew": 0.5, "slope": 1},
              "hasCrossFade": true},
    "trackOutputGain": -1.5, "pitch": 0, "beatMode": 2, "absolutePosition": )" +
         std::to_string(index * 128) + R"(, "gridBpm": 124, "mixBpm": 124, "beatDataSource": "grid1",
    "controlDefaults": [{"controlName": "volume", "value": 0}, {"controlName": "eq-low", "value": 1}],
    "repitchSettings": {"channelsTogether": true, "pitchQuality": 1, "windowSize": 2},
    "trackEffects": [{"id": "fx)" + n + R"(", "vstId": "v1", "enabled": true, "parameters": [{"controlName": "gain"}]}],
    "automations": [], "structureKey": ""})";
}

// The list names "m0" to "m199", the same keys under which Corpus files the mix records.
std::string projectText() {
  std::string mixList;
  for (int index = 0; index < mixRecords; ++index) mixList += (index ? ",\"m" : "\"m") + std::to_string(index) + "\"";
  return R"({"name": "bench", "mixProjectVersion": 2, "mixBpmStart": 124, "mixList": [)" + mixList + "]}";
}

// The project record, then the audio and mix records: 401 upserts in all. The byte count covers
// the record texts only, not the keys, and is the base of the reported throughput.
struct Corpus {
  std::vector<model::RecordUpsert> upserts;
  std::size_t bytes = 0;

  Corpus() {
    const auto add = [this](model::Table table, std::string key, std::string text) {
      bytes += text.size();
      model::RecordUpsert upsert;
      upsert.table = table;
      upsert.key = std::move(key);
      upsert.recordText = std::move(text);
      // Drops the spare capacity left by appending, which would otherwise decide in
      // BareSimdjsonParse whether a text is parsed in place or copied first.
      upsert.recordText.shrink_to_fit();
      upserts.push_back(std::move(upsert));
    };
    add(model::Table::project, "project", projectText());
    for (int index = 0; index < audioRecords; ++index) add(model::Table::audio, "t" + std::to_string(index), audioText(index));
    for (int index = 0; index < mixRecords; ++index) add(model::Table::mixData, "m" + std::to_string(index), mixText(index));
  }

  // Returns a copy, because load takes its change set by move and the corpus has to stay whole for
  // the next iteration.
  model::ChangeSet changeSet() const {
    model::ChangeSet changes;
    changes.upserts = upserts;
    return changes;
  }
};

// Built on the first call and shared from then on. The benchmarks call it before their timed
// loops, so generating the texts is not measured.
const Corpus& corpus() {
  static const Corpus instance;
  return instance;
}

void BareSimdjsonParse(benchmark::State& state) {
  const Corpus& records = corpus();
  // One parser serves all texts, so its buffers are reused from one parse to the next instead of
  // being allocated for each record.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (const model::RecordUpsert& upsert : records.upserts) {
      const std::string& text = upsert.recordText;
      simdjson::dom::element root;
      // simdjson may read past the end of its input by up to SIMDJSON_PADDING bytes. Where the
      // string has less room than that, the flag makes the parser work on a padded copy, and that
      // copying is part of the measured time.
      const bool needsPadding = text.capacity() - text.size() < simdjson::SIMDJSON_PADDING;
      if (parser.parse(text.data(), text.size(), needsPadding).get(root)) state.SkipWithError("parse failed");
      benchmark::DoNotOptimize(root);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * records.bytes));
}

void LoadRecords(benchmark::State& state) {
  const Corpus& records = corpus();
  for (auto _ : state) {
    // Copying the corpus and creating the store stay outside the measurement, as does destroying
    // the loaded store below; only load itself is timed.
    state.PauseTiming();
    model::ChangeSet changes = records.changeSet();
    auto store = std::make_unique<model::RecordStore>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(store->load(std::move(changes)));
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * records.bytes));
}

// The store is loaded once before the loop and then edited again and again. The timed part covers
// generating the new text, applying it and rebuilding the whole project from the snapshot.
void EditOneRecordAndRebuild(benchmark::State& state) {
  model::RecordStore store;
  store.load(corpus().changeSet());
  int edit = 0;
  for (auto _ : state) {
    model::ChangeSet changes;
    model::RecordUpsert upsert;
    upsert.table = model::Table::mixData;
    upsert.key = "m17";
    upsert.recordText = mixText(17);
    // Record 17 is generated with channel 1 (17 % 4), and the 12 replaced characters are exactly
    // that member. The new channel runs 0, 1, 2, 3, 0, so each edit differs from the stored
    // revision, starting with the loaded 1.
    upsert.recordText.replace(upsert.recordText.find("\"channel\": 1"), 12, "\"channel\": " + std::to_string(edit++ % 4));
    changes.upserts.push_back(std::move(upsert));
    store.apply(std::move(changes));
    const auto project = model::buildProject(*store.snapshot());
    benchmark::DoNotOptimize(project.get());
  }
}

constexpr int effectParams = 20000;

// One effect whose entry has `effectParams` parameters, named in ascending or descending order.
std::string effectText(bool descending) {
  std::string text = R"({"effects": [{"effectName": "many", "effectParams": {)";
  for (int index = 0; index < effectParams; ++index) {
    // Names are zero-padded to six digits so that their text order is also their numeric order.
    // Ascending runs from p000000 to p019999, descending from p020000 to p000001; both texts have
    // the same length and 20000 distinct names.
    char member[32];
    std::snprintf(member, sizeof member, R"(%s"p%06d": %d)", index ? ", " : "",
                  descending ? effectParams - index : index, index);
    text += member;
  }
  return text + "}}]}";
}

void readEffectParams(benchmark::State& state, bool descending) {
  // The text is parsed once, outside the loop, so only readEffectRecord is timed. The parser owns
  // the memory behind root and must outlive the loop without parsing anything else.
  const std::string text = effectText(descending);
  simdjson::dom::parser parser;
  const simdjson::dom::element root = parser.parse(text).value();
  for (auto _ : state) {
    const model::EffectRecord record = model::readEffectRecord(model::Table::trackEffects, "e1", root);
    if (record.effects.at(0).effectParams.size() != effectParams) state.SkipWithError("parameters lost");
    benchmark::DoNotOptimize(record.effects.data());
  }
}

void EffectParamsAscending(benchmark::State& state) { readEffectParams(state, false); }
void EffectParamsDescending(benchmark::State& state) { readEffectParams(state, true); }

BENCHMARK(BareSimdjsonParse)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(LoadRecords)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(EditOneRecordAndRebuild)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(EffectParamsAscending)->Unit(benchmark::kMillisecond);
BENCHMARK(EffectParamsDescending)->Unit(benchmark::kMillisecond);

void printRatios(const RatioReporter& reporter) {
  std::printf("records: %.1f MB in %zu records (%d audio with %d beats each, %d mix)\n", corpus().bytes / 1e6,
              corpus().upserts.size(), audioRecords, beatsPerAudio, mixRecords);
  // A second ratio near 1 means that the order of the names makes no difference to the reading
  // time.
  reporter.printRatios({{"LoadRecords", "BareSimdjsonParse"}, {"EffectParamsDescending", "EffectParamsAscending"}});
  // The edit's own time, beside a load.
  if (const std::optional<BenchmarkSpread> edit = reporter.spread("EditOneRecordAndRebuild")) {
    // The division by 1e6 takes the spread's times as nanoseconds, although the benchmark itself
    // is displayed in milliseconds.
    printRatio("EditOneRecordAndRebuild (ms)", edit->median / 1e6, "worst EditOneRecordAndRebuild (ms)",
               edit->worst / 1e6);
  } else {
    printUnmeasuredRatio("EditOneRecordAndRebuild (ms)", "EditOneRecordAndRebuild was not measured");
  }
}

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter(RatioReporter::OO_Tabular);
  // The ratios come from what the reporter gathered during run, so they are printed only after it
  // has succeeded.
  if (!reporter.run(argc, argv)) return 1;
  printRatios(reporter);
  return 0;
}
