// What the pipeline benchmarks share: the test track they separate, the bare network they measure
// the pipeline against and the way both are run and compared.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/ratio_reporter.h"
#include "stems/core/onnx_model_base.h"

namespace tessaro::stems_bench {

constexpr std::int64_t kRate = 44100;
constexpr std::int64_t kFrames = 60 * kRate;

// 60 s of stereo: a low tone per channel under a 2.5 kHz tone.
inline const core::FloatTensor2& testTrack() {
  static const core::FloatTensor2 audio = [] {
    core::FloatTensor2 rows({2, kFrames});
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

// The network alone, with the model base's session options and input buffers.
class BareNetwork : public core::OnnxModelBase {
 public:
  BareNetwork(const std::string& modelPath, bool enableCoreML, std::vector<core::TensorShape> shapes)
      : OnnxModelBase(modelPath, false, enableCoreML, "cpu"), shapes(std::move(shapes)) {
    initSessionFromFile(modelPath);
    prepareInferenceBuffers();
  }
  bool validateModelIO() override { return true; }
  void setExpectedShapes() override {
    for (std::size_t i = 0; i < shapes.size(); ++i) inputShapes[i] = shapes[i];
  }
  void initThreading() override {}
  void shutdownThreads() override {}

  // One run over the given inputs, in the model's input order.
  template <typename... Tensors>
  void run(const Tensors&... inputs) {
    std::size_t index = 0;
    (copyToInputBuffer(inputs, index++), ...);
    benchmark::DoNotOptimize(session->Run(*runOptions, inputNamePtrs.data(), buffers->inputTensors.data(), index,
                                          outputNamePtrs.data(), outputNamePtrs.size()));
  }

 private:
  std::vector<core::TensorShape> shapes;
};

// Runs the pipeline and the bare network five times each, one pass per repetition, and reports the
// pipeline's time against the network's.
inline int runPipelineAgainstNetwork(int argc, char** argv, const char* pipelineName,
                                     void (*pipeline)(benchmark::State&), const char* networkName,
                                     void (*network)(benchmark::State&)) {
  for (const auto& [name, function] : {std::pair{pipelineName, pipeline}, std::pair{networkName, network}}) {
    benchmark::RegisterBenchmark(name, function)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5);
  }
  return runWithRatios(argc, argv, {{pipelineName, networkName, "at most 1.10"}});
}

}  // namespace tessaro::stems_bench
