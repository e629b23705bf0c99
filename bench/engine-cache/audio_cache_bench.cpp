// The decoding caches against plain decoding of the same files.
// (1) The live audio cache: four readers ask for every window of 200 generated sources, which the
// cache's two decoder threads decode; the peer decodes the same chunks with codec::decodeChunk on
// two plain threads of the same (below-normal) priority. Prints windows per second of both and the
// cache's request-to-decoded latency (median and 99th percentile; like live feeds collecting once
// per rendered block, the readers look every 5 ms).
// (2) An export's source inputs: SourceInputs::load of 40 sources decoded whole, against
// codec::AudioDecoder of the same files in parallelForChunks jobs; prints the peak of decoded bytes
// held when the same sources are decoded whole, and when they stream through in render order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "engine/cache/live/audio_cache.h"
#include "engine/cache/exports/source_inputs.h"
#include "engine/codec/decoding/audio_decoder.h"
#include "engine/core/threads/thread_pool.h"
#include "engine/codec/frames/audio_information.h"
#include "engine/codec/frames/chunk_decoding.h"
#include "engine/codec/frames/decoder_chunk_name.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/core/threads/thread_names.h"

namespace codec = tessaro::audio_engine::codec;
namespace render = tessaro::audio_engine::render;
namespace fs = std::filesystem;

namespace {

// Source i is a copy of tone i % 8, so the vectors kept per tone are indexed with that remainder:
// source 9 uses entry 1, and each tone stands behind 25 sources.
constexpr int kSources = 200;
constexpr int kDistinct = 8;
constexpr int kReaders = 4;
constexpr int kRate = 44100;
constexpr double kSeconds = 4.0;

// Filled by main before the benchmarks run and only read by them, which lets their threads share
// it without a lock.
struct Corpus {
  std::unique_ptr<codec::testing::TempFolder> folder;
  std::vector<fs::path> paths;                 // one per source
  std::vector<codec::ChunkMap> maps;           // per distinct file
  std::vector<double> lastFrameTimes;          // per distinct file
  std::int64_t windows = 0;                    // over all sources
};

Corpus corpus;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes the values by copy because it sorts them. The index is p times the count, rounded down and
// held to the last one: of 200 values, 0.99 picks index 198, and p = 1 would pick 199 rather than
// run past the end. No values give 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// Each iteration builds a fresh index and cache, so no window decoded in an earlier iteration can
// be served again. That setup lies outside the measured time, which runs from just before the
// readers start until the last one has joined.
void BM_AudioCacheWindows(benchmark::State& state) {
  std::vector<double> latencies;
  for (auto _ : state) {
    auto index = std::make_shared<render::SourceIndex>(fs::path(), 1ull << 30);
    for (int i = 0; i < kSources; ++i) {
      const std::string key = "s" + std::to_string(i);
      index->applySourceIndex(key, codec::decoderChunkName(key), corpus.maps[i % kDistinct]);
    }
    render::AudioCache::Options options;
    options.sourceIndex = index;
    options.backgroundOpenDelay = -1;
    // The 200 sources last about 975 seconds together, some 344 MB as stereo 32-bit floats, far
    // below this limit of 4 GiB.
    options.memoryLimit = 4ull << 30;
    render::AudioCache cache(options);
    for (int i = 0; i < kSources; ++i) {
      cache.addSource("s" + std::to_string(i), corpus.paths[i], kRate, corpus.lastFrameTimes[i % kDistinct]);
    }
    // Sized before the threads start, so each reader appends to its own vector without a lock.
    std::vector<std::vector<double>> perReader(kReaders);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
      // r is captured by value because the loop changes it while the threads run. The rest is
      // captured by reference and stays alive until the joins below.
      readers.emplace_back([&, r] {
        std::vector<std::string> keys;
        // The sources are dealt out in turn: reader 1 takes s1, s5 and so on up to s197, 50 in
        // all.
        for (int i = r; i < kSources; i += kReaders) keys.push_back("s" + std::to_string(i));
        const std::int32_t reader = cache.openReader(keys);
        std::int64_t expected = 0;
        std::map<std::string, double> requestedAt;
        for (std::size_t k = 0; k < keys.size(); ++k) {
          // Turns the position in keys back into the source number: for reader 1 and k = 2 that is
          // 1 + 4 * 2 = 9, whose map is entry 1.
          const auto& map = corpus.maps[(r + kReaders * k) % kDistinct];
          // Chunks without samples are not waited for. The collecting loop ends only when this
          // count is reached, so it has to agree with the number of windows the cache delivers.
          for (const auto& chunk : map.chunks) expected += chunk.sampleLength > 0 ? 1 : 0;
          // Taken before the request is made, so that the latency includes the call itself.
          requestedAt[keys[k]] = secondsSince(start);
          cache.request(keys[k], 0, {0, map.originalSampleCount, requestedAt[keys[k]] + 1.0});
        }
        std::int64_t collected = 0;
        while (collected < expected) {
          const auto windows = cache.collectDecoded(reader);
          // One time serves the whole batch, and each window counts from the single request of its
          // source, so the latency of a source's later windows includes the time they wait behind
          // other decoding.
          const double at = secondsSince(start);
          for (const auto& window : windows) perReader[r].push_back(at - requestedAt[window.key]);
          collected += static_cast<std::int64_t>(windows.size());
          // Only an empty look is followed by a pause; while windows keep coming, the reader
          // collects again at once.
          if (windows.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        cache.closeReader(reader);
      });
    }
    for (auto& reader : readers) reader.join();
    state.SetIterationTime(secondsSince(start));
    for (const auto& values : perReader) latencies.insert(latencies.end(), values.begin(), values.end());
  }
  state.counters["windows"] = static_cast<double>(corpus.windows);
  // A rate counter is divided by the manual time of all iterations together, so the windows are
  // multiplied by the iterations too.
  state.counters["windows_per_s"] =
      benchmark::Counter(static_cast<double>(corpus.windows) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["p50_ms"] = 1000 * percentile(latencies, 0.5);
  state.counters["p99_ms"] = 1000 * percentile(latencies, 0.99);
}

// The pool is new in each iteration, like the cache in the benchmark above, so no decoder is
// carried over from one iteration to the next.
void BM_PlainChunkDecoding(benchmark::State& state) {
  for (auto _ : state) {
    codec::DecoderPool pool(64);
    std::atomic<int> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&] {
        // At the decoder threads' own priority, so that a busy machine slows both sides alike.
        tessaro::audio_engine::core::setThreadPriority(tessaro::audio_engine::core::ThreadPriority::belowNormal);
        // The shared counter gives each source to one thread, and a faster thread simply takes
        // more. Each thread stops at its first number from 200 on, so the counter ends at 202.
        for (int i = next++; i < kSources; i = next++) {
          const std::string path = corpus.paths[i].string();
          for (const auto& chunk : corpus.maps[i % kDistinct].chunks) {
            bool isShort = false;
            const auto planes = codec::decodeChunk(path, chunk, kRate, [] { return nullptr; }, &pool, &isShort);
            benchmark::DoNotOptimize(planes.planes.data());
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    state.SetIterationTime(secondsSince(start));
  }
  state.counters["windows_per_s"] =
      benchmark::Counter(static_cast<double>(corpus.windows) * state.iterations(), benchmark::Counter::kIsRate);
}

// These are the first 40 sources of the corpus, so this must not exceed kSources.
constexpr int kExportSources = 40;

struct ExportSetup {
  tessaro::audio_engine::model::Project project;
  tessaro::audio_engine::schedule::ExportSchedule schedule;
  std::vector<std::string> keys;
};

std::unique_ptr<ExportSetup> exportSetup() {
  auto setup = std::make_unique<ExportSetup>();
  for (int i = 0; i < kExportSources; ++i) {
    const std::string key = "e" + std::to_string(i);
    auto& audio = setup->project.audio[key];
    audio.key = key;
    audio.filePath = corpus.paths[i].string();
    audio.sampleRate = kRate;
    // The last frame starts one frame before the end, so one frame's length is added: with 176400
    // frames it starts at 176399 / 44100 s, and the duration is 4 s.
    audio.duration = corpus.lastFrameTimes[i % kDistinct] + 1.0 / kRate;
    setup->schedule.clipSources.emplace_back().audioKey = key;
    setup->keys.push_back(key);
  }
  return setup;
}

// Only the load calls in the loop are timed. The streamed pass after it runs once per repetition,
// just to read its peak of held bytes.
void BM_SourceInputsLoad(benchmark::State& state) {
  const auto setup = exportSetup();
  std::int64_t wholePeak = 0;
  for (auto _ : state) {
    render::SourceInputs inputs(setup->project, setup->schedule, "", 0, {});
    inputs.setStreamDecoding(false);
    inputs.setInPlaceReads(false);
    const auto start = std::chrono::steady_clock::now();
    inputs.load(setup->keys, {}, {});
    state.SetIterationTime(secondsSince(start));
    wholePeak = inputs.peakHeldBytes();
  }
  // The same sources streamed in render order: each read ahead over its length, then passed.
  render::SourceInputs streamed(setup->project, setup->schedule, "", 0, {});
  streamed.load(setup->keys, {}, {});
  for (int i = 0; i < kExportSources; ++i) {
    const std::int64_t frames = corpus.maps[i % kDistinct].originalSampleCount;
    // Goes through the source a second at a time, with the last step cut at its end: 187425 frames
    // give four full steps and one of 11025.
    for (std::int64_t at = 0; at < frames; at += 44100) {
      streamed.readAhead(setup->keys[i], at, std::min(at + 44100, frames));
      streamed.consumed(setup->keys[i], at);
    }
    // Let go before the next source is read, so that the peak does not grow by sources already
    // passed.
    streamed.unload(setup->keys[i]);
  }
  state.counters["peak_held_MB_whole"] = static_cast<double>(wholePeak) / 1e6;
  state.counters["peak_held_MB_streamed"] = static_cast<double>(streamed.peakHeldBytes()) / 1e6;
}

void BM_PlainWholeDecodes(benchmark::State& state) {
  for (auto _ : state) {
    // The planes are kept until every source is decoded, as the source inputs keep theirs.
    std::vector<std::vector<std::vector<float>>> kept(kExportSources);
    const auto start = std::chrono::steady_clock::now();
    // One source per job. The slots exist before the jobs start and each job fills only its own,
    // so no lock is needed.
    tessaro::audio_engine::core::parallelForChunks(kExportSources, 1, [&](std::int64_t i, std::int64_t, std::int64_t) {
      codec::AudioDecoder decoder(corpus.paths[static_cast<std::size_t>(i)].string(), kRate,
                                  codec::AudioDecoder::Options{0});
      kept[static_cast<std::size_t>(i)] = std::move(decoder.planes());
    });
    state.SetIterationTime(secondsSince(start));
  }
}

// Manual time means that the reported time is what each iteration passes to SetIterationTime. The
// names registered here are the ones main pairs up for the ratios.
BENCHMARK(BM_AudioCacheWindows)->UseManualTime()->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainChunkDecoding)->UseManualTime()->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceInputsLoad)->UseManualTime()->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWholeDecodes)->UseManualTime()->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  corpus.folder = std::make_unique<codec::testing::TempFolder>();
  std::vector<fs::path> distinct;
  for (int d = 0; d < kDistinct; ++d) {
    // The tones differ in length, from 4 s in steps of 0.25 s up to 5.75 s.
    const fs::path file = codec::testing::makeTone(corpus.folder->file("tone" + std::to_string(d) + ".mp3"), kRate, 2,
                                                   kSeconds + 0.25 * d, {"-c:a", "libmp3lame", "-b:a", "192k"});
    const codec::AudioInformation table(file.string(), kRate);
    // 88200 frames are two seconds at 44100 Hz.
    corpus.maps.push_back(codec::chunkMapOf(table, kRate, 88200));
    corpus.lastFrameTimes.push_back(static_cast<double>(table.totalOutputFrames() - 1) / kRate);
    distinct.push_back(file);
  }
  for (int i = 0; i < kSources; ++i) {
    const fs::path copy = corpus.folder->file("source" + std::to_string(i) + ".mp3");
    // Real copies give each source a path of its own, though only eight different contents are
    // encoded.
    fs::copy_file(distinct[i % kDistinct], copy);
    corpus.paths.push_back(copy);
    corpus.windows += static_cast<std::int64_t>(corpus.maps[i % kDistinct].chunks.size());
  }
  const int status = runWithRatios(argc, argv,
                                   {{"BM_AudioCacheWindows", "BM_PlainChunkDecoding"},
                                    {"BM_SourceInputsLoad", "BM_PlainWholeDecodes"}});
  // Released here, after the last benchmark has read its files, rather than when globals are
  // destroyed.
  corpus.folder.reset();
  return status;
}
