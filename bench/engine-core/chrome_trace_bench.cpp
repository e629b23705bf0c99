// Writing a Chrome trace of 10^6 events recorded on four threads, against writing the same bytes
// with plain buffered writes of 1 MiB into the same folder, and, for reference, against the same
// plain writes flushed to the device as the trace's atomic file is before it is moved into place.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "engine/core/trace/chrome_trace_writer.h"
#include "engine/core/threads/thread_category.h"
#include "engine/core/threads/thread_names.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/core/trace/trace_scope.h"

namespace core = tessaro::audio_engine::core;
namespace trace = tessaro::audio_engine::core::trace;

namespace {

constexpr int kThreads = 4;
constexpr int kEventsPerThread = 250'000;
constexpr std::size_t kPieceBytes = 1 << 20;

const std::filesystem::path& folder() {
  static const std::filesystem::path path = [] {
    auto made = std::filesystem::temp_directory_path() / ("tso-trace-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(made);
    return made;
  }();
  return path;
}

// Scopes as the engine records them: integer arguments, now and then a note and an args text.
void record() {
  static bool recorded = false;
  if (recorded) return;
  recorded = true;
  trace::start({trace::Mode::trace, std::nullopt, {}});
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      core::setThreadName(core::threadName("pool", t + 1), "pool worker", "", trace::ThreadKind::Pool);
      for (int i = 0; i < kEventsPerThread; ++i) {
        trace::Scope scope("mix lanes", "block", i, "lanes", t);
        if (i % 16 == 0) scope.note("master");
        if (i % 8 == 0) scope.arg("\"gain\":0.5");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  trace::stop();
}

void BM_WriteChromeTrace(benchmark::State& state) {
  record();
  for (auto _ : state) trace::writeChromeTrace(folder() / "trace.json", "tso bench");
}
BENCHMARK(BM_WriteChromeTrace)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(5);

// The bytes the writer produces for the recording.
const std::string& traceBytes() {
  static const std::string bytes = [] {
    record();
    trace::writeChromeTrace(folder() / "trace.json", "tso bench");
    std::ifstream file(folder() / "trace.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }();
  return bytes;
}

// The same bytes, written in 1 MiB pieces; with toDevice also flushed to the device before the
// close, as every file written through common/atomic-file is.
void writePlainly(bool toDevice) {
  const std::string& bytes = traceBytes();
  std::FILE* file = std::fopen((folder() / "plain.json").c_str(), "wb");
  for (std::size_t at = 0; at < bytes.size(); at += kPieceBytes) {
    std::fwrite(bytes.data() + at, 1, std::min(kPieceBytes, bytes.size() - at), file);
  }
  if (toDevice) {
    std::fflush(file);
    ::fsync(::fileno(file));
  }
  std::fclose(file);
}

void BM_PlainBufferedWrite(benchmark::State& state) {
  traceBytes();
  for (auto _ : state) writePlainly(false);
  state.counters["MB"] = static_cast<double>(traceBytes().size()) / 1e6;
}
BENCHMARK(BM_PlainBufferedWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(5);

void BM_PlainWriteFlushedToDevice(benchmark::State& state) {
  traceBytes();
  for (auto _ : state) writePlainly(true);
}
BENCHMARK(BM_PlainWriteFlushedToDevice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  const int status = runWithRatios(argc, argv,
                                   {{"BM_WriteChromeTrace", "BM_PlainBufferedWrite"},
                                    {"BM_WriteChromeTrace", "BM_PlainWriteFlushedToDevice"}});
  std::error_code ignored;
  std::filesystem::remove_all(folder(), ignored);
  trace::discard();
  return status;
}
