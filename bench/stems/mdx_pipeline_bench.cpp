// The threaded MDX pipeline over 60 s of stereo with the benchmark network (two 5 x 5 convolutions
// over the network input, which cost a chunk more than its transforms), against bare ONNX Runtime
// runs of the same chunk inputs with the same session options in the same run. The pipeline
// computes the spectra and inverse transforms beside the network, so the ratio shows how much of
// that work stays in the network's way.
#include <cmath>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/ratio_reporter.h"
#include "stems/core/logger.h"
#include "stems/mdx/mdx_onnx.h"

namespace {

using tessaro::core::FloatTensor2;
using tessaro::core::FloatTensor3;
namespace mdx = tessaro::mdx;

constexpr std::int64_t kRate = 44100;
constexpr std::int64_t kFrames = 60 * kRate;

const std::string& benchModelPath() {
  static const std::string path = std::string(TSO_TEST_MODELS_DIR) + "/mdx_bench.onnx";
  return path;
}

const FloatTensor2& track() {
  static const FloatTensor2 audio = [] {
    FloatTensor2 rows({2, kFrames});
    for (std::int64_t c = 0; c < 2; ++c) {
      for (std::int64_t n = 0; n < kFrames; ++n) {
        const double t = static_cast<double>(n) / kRate;
        rows(c, n) = static_cast<float>(0.4 * std::sin(2 * M_PI * (110.0 + 55.0 * c) * t) + 0.2 * std::sin(2 * M_PI * 2500.0 * t));
      }
    }
    return rows;
  }();
  return audio;
}

// The network alone, with the model base's session options and input buffer.
class BareNetwork : public tessaro::core::OnnxModelBase {
 public:
  BareNetwork() : OnnxModelBase(benchModelPath(), false, true, "cpu") {
    initSessionFromFile(benchModelPath());
    prepareInferenceBuffers();
  }
  bool validateModelIO() override { return true; }
  void setExpectedShapes() override { inputShapes[0] = {1, 4, 3072, 256}; }
  void initThreading() override {}
  void shutdownThreads() override {}

  void run(const FloatTensor3& input) {
    copyToInputBuffer(input, 0);
    benchmark::DoNotOptimize(session->Run(*runOptions, inputNamePtrs.data(), buffers->inputTensors.data(), 1,
                                          outputNamePtrs.data(), outputNamePtrs.size()));
  }
};

// The network inputs of the track's chunks, as the model builds them.
const std::vector<FloatTensor3>& chunkInputs() {
  static const std::vector<FloatTensor3> inputs = [] {
    mdx::MDXOnnx model(benchModelPath(), mdx::MDX_VOCALS, kRate, 0, false, "cpu");
    std::vector<FloatTensor3> built;
    for (const FloatTensor2& chunk : model.splitIntoChunks(model.padToChunkGrid(track()).first)) {
      built.push_back(model.buildModelInput(model.chunkSpectrum(chunk)));
    }
    return built;
  }();
  return inputs;
}

void threadedPipeline(benchmark::State& state) {
  mdx::MDXOnnx model(benchModelPath(), mdx::MDX_VOCALS, kRate, 0, true, "cpu");
  for (auto _ : state) benchmark::DoNotOptimize(model.process(track(), {}, nullptr));
}

void bareNetwork(benchmark::State& state) {
  BareNetwork network;
  for (auto _ : state) {
    for (const FloatTensor3& input : chunkInputs()) network.run(input);
  }
}

}  // namespace

int main(int argc, char** argv) {
  tessaro::core::setLogLevel(tessaro::core::LogLevel::WARNING);
  chunkInputs();
  using Function = void (*)(benchmark::State&);
  const std::pair<const char*, Function> benchmarks[] = {{"MdxThreadedPipeline", threadedPipeline},
                                                         {"MdxBareNetwork", bareNetwork}};
  for (const auto& [name, function] : benchmarks) {
    benchmark::RegisterBenchmark(name, function)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5);
  }
  return runWithRatios(argc, argv, {{"MdxThreadedPipeline", "MdxBareNetwork", "at most 1.10"}});
}
