// A stem job of two segments (617400 frames, Demucs, the mask network) through the engine's stem
// service, from the request to the written cache files, against tso-stems alone answering the same
// "process" request on a block of the same size. Both keep the worker and its model loaded. The
// ratio is what the service adds: reading the source, the shared segment, the supervision and the
// two segment files.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/common/ratio_reporter.h"
#include "bench/stems/stems_worker_process.h"
#include "bench/stems/two_segment_block.h"
#include "engine/stems/service/stem_service.h"
#include "platform/os/memory/shared_memory.h"
#include "testing/paths/test_folders.h"

namespace {

namespace fs = std::filesystem;
namespace os = tessaro::platform::os;
namespace stems = tessaro::audio_engine::stems;
using Json = nlohmann::json;

constexpr std::int64_t kFrames = tessaro::bench::kTwoSegmentFrames;
constexpr std::uint64_t kBlockBytes = tessaro::bench::kTwoSegmentBlockBytes;

const std::vector<float>& input() { return tessaro::bench::twoSegmentInput(); }

// A folder removed at the end of the run, holding the models folder and the stem cache.
struct Folder {
  Folder() : path(fs::temp_directory_path() / ("tso-engine-stems-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(path / "models");
    fs::copy_file(test_folders::models() / "demucs_mask.onnx", path / "models" / "htdemucs.onnx");
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
    fs::remove_all(fs::path(path.string() + "-cache.tmp"), ignored);
  }
  fs::path model() const { return path / "models" / "htdemucs.onnx"; }
  fs::path path;
};

const Folder& folder() {
  static const Folder made;
  return made;
}

// Waits for each job's end.
class Ends final : public stems::StemEvents {
 public:
  void progress(const stems::StemJob&, const Json&) override {}
  void separated(const stems::StemJob&, const std::vector<std::int32_t>&, const Json&) override { end(true); }
  void failed(const stems::StemJob&, const std::string&, const std::string& message) override {
    std::fprintf(stderr, "stem job failed: %s\n", message.c_str());
    end(false);
  }
  void segmentsReady(const std::string&, stems::FileType, const std::vector<std::int32_t>&) override {}
  void availability(bool, const std::string&) override {}

  bool wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_; });
    ended_ = false;
    return ok_;
  }

 private:
  void end(bool ok) {
    std::lock_guard lock(mutex_);
    ended_ = true;
    ok_ = ok;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  bool ok_ = false;
};

void stemService(benchmark::State& state) {
  stems::StemServiceOptions options;
  options.cacheDirectory = folder().path.string() + "-cache";
  options.helper = test_folders::out() / "tso-stems";
  options.models = folder().path / "models";
  options.device = "cpu";
  options.helperArguments = {"--log-level", "ERROR"};
  const stems::StemSourceProvider provider = [](const std::string&) {
    return [](std::int64_t start, std::int64_t frames, float* left, float* right) {
      for (std::int64_t i = 0; i < frames; ++i) {
        const std::int64_t n = start + i;
        const bool inside = n >= 0 && n < kFrames;
        left[i] = inside ? input()[static_cast<std::size_t>(n)] : 0.0f;
        right[i] = inside ? input()[static_cast<std::size_t>(kFrames + n)] : 0.0f;
      }
      return true;
    };
  };
  Ends ends;
  stems::StemService service(options, provider, &ends);
  const stems::StemRequest request{"bench", stems::FileType::stems, stems::StemModel::demucs, 0, kFrames, kFrames, true};
  // The worker started and the model loaded before the timing; each job ends before the next
  // (its files cleared).
  const auto separate = [&](const stems::StemRequest& job) {
    const std::vector<std::uint64_t> ids = service.request(job, 0, false);
    if (ids.empty() || !ends.wait()) std::abort();
    service.waitFor(ids, nullptr);
  };
  stems::StemRequest warm = request;
  warm.audioKey = "warm";
  service.clear("warm");
  service.clear("bench");
  separate(warm);
  for (auto _ : state) {
    separate(request);
    state.PauseTiming();
    service.clear("bench");
    state.ResumeTiming();
  }
}

void workerAlone(benchmark::State& state) {
  const std::string name = "Local\\tso-engine-stems-bench-" + std::to_string(::getpid());
  const os::NamedSharedMemory memory = os::NamedSharedMemory::create(name, kBlockBytes, os::CreateMode::mustBeNew);
  const os::MappedView view = os::MappedView::map(memory.fd(), kBlockBytes);
  tessaro::bench::StemsWorkerProcess worker;
  const std::string model = folder().model().string();
  const Json process{{"cmd", "process"}, {"id", 1}, {"model", "demucs"}, {"path", model}, {"device", "cpu"},
                     {"shm", {{"name", name}, {"size", kBlockBytes}, {"frames", kFrames}}}};
  std::memcpy(view.data(), input().data(), input().size() * sizeof(float));
  if (worker.request(process)["ok"] != true) std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(view.data(), input().data(), input().size() * sizeof(float));
    state.ResumeTiming();
    if (worker.request(process)["ok"] != true) std::abort();
  }
}

}  // namespace

int main(int argc, char** argv) {
  input();
  folder();
  using Function = void (*)(benchmark::State&);
  const std::pair<const char*, Function> benchmarks[] = {{"StemService", stemService}, {"WorkerAlone", workerAlone}};
  for (const auto& [name, function] : benchmarks) {
    benchmark::RegisterBenchmark(name, function)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
  }
  return runWithRatios(argc, argv, {{"StemService", "WorkerAlone"}});
}
