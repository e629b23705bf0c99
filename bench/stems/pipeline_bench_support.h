// What the pipeline benchmarks share: the test track they separate, the bare network they measure
// the pipeline against and the way both are run and compared.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/ratio_reporter.h"
#include "platform/os/threads/processor_affinity.h"
#include "stems/core/onnx/onnx_model_base.h"
#include "stems/core/onnx/ort_api.h"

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

// The network alone on a session as ONNX Runtime sets one up by default, with only the thread
// count the models use: nothing of the project's own session set-up, so a poor choice there shows
// in the ratio. Each input is a value over the caller's tensor, run as it is.
class BareNetwork {
 public:
  explicit BareNetwork(const std::string& modelPath) {
    core::ortApi();
    env_ = std::make_unique<Ort::Env>(ORT_LOGGING_LEVEL_WARNING, "bare");
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(core::OnnxModelBase::intraOpThreads(static_cast<unsigned>(platform::os::allowedProcessorCount())));
    session_ = std::make_unique<Ort::Session>(*env_, modelPath.c_str(), options);
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < session_->GetInputCount(); ++i) {
      inputNames_.emplace_back(session_->GetInputNameAllocated(i, allocator).get());
    }
    for (std::size_t i = 0; i < session_->GetOutputCount(); ++i) {
      outputNames_.emplace_back(session_->GetOutputNameAllocated(i, allocator).get());
    }
    for (const std::string& name : inputNames_) inputPointers_.push_back(name.c_str());
    for (const std::string& name : outputNames_) outputPointers_.push_back(name.c_str());
  }

  // One run over the given inputs, in the model's input order, each of the input's full shape.
  template <typename... Tensors>
  void run(const Tensors&... inputs) {
    const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    std::vector<Ort::Value> values;
    (values.push_back(valueOver(memory, inputs)), ...);
    benchmark::DoNotOptimize(session_->Run(Ort::RunOptions{nullptr}, inputPointers_.data(), values.data(), values.size(),
                                           outputPointers_.data(), outputPointers_.size()));
  }

 private:
  // A value of the tensor's own shape over its elements.
  template <typename Tensor>
  static Ort::Value valueOver(const Ort::MemoryInfo& memory, const Tensor& tensor) {
    const std::vector<std::int64_t> shape(tensor.sizes().begin(), tensor.sizes().end());
    return Ort::Value::CreateTensor<float>(memory, const_cast<float*>(tensor.data()),
                                           static_cast<std::size_t>(tensor.count()), shape.data(), shape.size());
  }

  std::unique_ptr<Ort::Env> env_;
  std::unique_ptr<Ort::Session> session_;
  std::vector<std::string> inputNames_;
  std::vector<std::string> outputNames_;
  std::vector<const char*> inputPointers_;
  std::vector<const char*> outputPointers_;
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
  return runWithRatios(argc, argv, {{pipelineName, networkName}});
}

}  // namespace tessaro::stems_bench
