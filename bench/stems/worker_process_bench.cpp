// One tso-stems "process" of two stem segments (617400 frames, demucs, the benchmark network) from
// the request line to its reply, against `separate` in this process on a block of the same size
// with the same network, both with the model already loaded. The ratio is what the process
// boundary costs: the request and reply lines, and the worker's reads and writes of the block
// through its descriptor against the in-process run's reads of the mapped input and copy of the stems.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/common/ratio_reporter.h"
#include "bench/stems/stems_worker_process.h"
#include "bench/stems/two_segment_block.h"
#include "platform/os/memory/shared_memory.h"
#include "stems/core/logger.h"
#include "stems/separation/model_cache.h"
#include "stems/separation/separation_service.h"
#include "testing/paths/test_folders.h"

namespace {

namespace os = tessaro::platform::os;
namespace separation = tessaro::separation;
using Json = nlohmann::json;

constexpr std::int64_t kFrames = tessaro::bench::kTwoSegmentFrames;
constexpr std::uint64_t kBlockBytes = tessaro::bench::kTwoSegmentBlockBytes;

const std::string& modelPath() {
  static const std::string path = (test_folders::models() / "demucs_bench.onnx").string();
  return path;
}

const std::vector<float>& input() { return tessaro::bench::twoSegmentInput(); }

struct Block {
  explicit Block(const std::string& name)
      : memory(os::NamedSharedMemory::create(name, kBlockBytes, os::CreateMode::mustBeNew)),
        view(os::MappedView::map(memory.fd(), kBlockBytes)) {}
  float* samples() const { return static_cast<float*>(view.data()); }
  void fill() const { std::memcpy(samples(), input().data(), input().size() * sizeof(float)); }
  os::NamedSharedMemory memory;
  os::MappedView view;
};

void workerProcess(benchmark::State& state) {
  const Block block("Local\\tso-stems-bench-worker-" + std::to_string(::getpid()));
  tessaro::bench::StemsWorkerProcess worker;
  const Json load{{"cmd", "loadModel"}, {"id", 0}, {"model", "demucs"}, {"path", modelPath()}, {"device", "cpu"}};
  if (worker.request(load)["ok"] != true) std::abort();
  const Json process{{"cmd", "process"}, {"id", 1}, {"model", "demucs"}, {"path", modelPath()}, {"device", "cpu"},
                     {"shm", {{"name", "Local\\tso-stems-bench-worker-" + std::to_string(::getpid())},
                              {"size", kBlockBytes}, {"frames", kFrames}}}};
  for (auto _ : state) {
    state.PauseTiming();
    block.fill();
    state.ResumeTiming();
    if (worker.request(process)["ok"] != true) std::abort();
  }
}

void inProcess(benchmark::State& state) {
  const Block block("Local\\tso-stems-bench-local-" + std::to_string(::getpid()));
  separation::loadModelOfType(separation::ModelType::demucs, modelPath(), "cpu");
  for (auto _ : state) {
    state.PauseTiming();
    block.fill();
    state.ResumeTiming();
    separation::SeparationRequest request;
    request.model = separation::ModelType::demucs;
    request.modelPath = modelPath();
    request.device = "cpu";
    request.channels = {block.samples(), block.samples() + kFrames};
    request.frames = kFrames;
    const separation::SeparationResult result = separation::separate(request);
    // The stems written back as the worker writes them.
    std::size_t slot = 0;
    for (const char* name : {"vocals", "bass", "drums", "other"}) {
      const separation::Stem* stem = result.findStem(name);
      std::memcpy(block.samples() + kFrames * slot, stem->left.data(), kFrames * sizeof(float));
      std::memcpy(block.samples() + kFrames * (slot + 1), stem->right.data(), kFrames * sizeof(float));
      slot += 2;
    }
    benchmark::DoNotOptimize(block.samples());
  }
  separation::ModelCache::instance().clearAll();
}

}  // namespace

int main(int argc, char** argv) {
  tessaro::core::setLogLevel(tessaro::core::LogLevel::WARNING);
  input();
  using Function = void (*)(benchmark::State&);
  const std::pair<const char*, Function> benchmarks[] = {{"WorkerProcess", workerProcess}, {"InProcess", inProcess}};
  for (const auto& [name, function] : benchmarks) {
    benchmark::RegisterBenchmark(name, function)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3)
        ->Repetitions(5);
  }
  return runWithRatios(argc, argv, {{"WorkerProcess", "InProcess"}});
}
