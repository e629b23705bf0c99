/*
 * Runs float models through ONNX Runtime. Loading builds a session and keeps its input and output
 * names; running checks the caller's tensors, lends their memory to the session and copies each
 * result into the output map. All sessions share one environment, and exceptions of the runtime
 * are turned into the program's own load and inference errors. A model has to be loaded before the
 * first run.
 */
#include "analysis/ml/onnx_backend.h"

#include <onnxruntime_cxx_api.h>

#include <numeric>

#include "analysis/ipc/exception.h"
#include "analysis/worker/hardware_probe.h"

namespace tessaro::inference::ml {
namespace {

// The static local is created on first use, once even with several threads loading, and outlives
// the calls, as sessions need their environment to stay alive.
Ort::Env& environment() {
  static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "tso-analyze");
  return env;
}

}  // namespace

std::size_t OutputTensor::elementCount() const {
  std::size_t count = 1;
  // Only the first rank entries count: the unused tail of shape is zero by default and would turn
  // the product into 0.
  for (int i = 0; i < rank; ++i) count *= static_cast<std::size_t>(shape[static_cast<std::size_t>(i)]);
  return count;
}

struct OnnxBackend::Session {
  std::string path;
  Ort::Session session{nullptr};
  std::vector<std::string> outputNames;
  std::vector<std::string> inputNames;
};

// Constructor and destructor are defined here because unique_ptr can only destroy Session where
// the type is complete, and the header merely declares it.
OnnxBackend::OnnxBackend() = default;
OnnxBackend::~OnnxBackend() = default;

void OnnxBackend::load(const std::string& modelPath) {
  // The new session is built aside and moved into place at the end, so a load that throws keeps
  // the previous model usable.
  auto loaded = std::make_unique<Session>();
  loaded->path = modelPath;
  try {
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(performanceCoreCount());
    options.SetInterOpNumThreads(1);
    // Up to nine lanes share the cores: an idle pool that spins between runs only takes their time.
    options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    loaded->session = Ort::Session(environment(), modelPath.c_str(), options);
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < loaded->session.GetOutputCount(); ++i) {
      // The allocated name frees itself at the end of the statement, after emplace_back has copied
      // it into a string.
      loaded->outputNames.emplace_back(loaded->session.GetOutputNameAllocated(i, allocator).get());
    }
    for (std::size_t i = 0; i < loaded->session.GetInputCount(); ++i) {
      loaded->inputNames.emplace_back(loaded->session.GetInputNameAllocated(i, allocator).get());
    }
  } catch (const Ort::Exception& error) {
    throw ModelLoadError("Failed to load model " + modelPath + ": " + error.what());
  }
  session_ = std::move(loaded);
}

bool OnnxBackend::isLoaded() const { return session_ != nullptr; }

std::string OnnxBackend::describe() const {
  if (!session_) return "ONNX Runtime (no model)";
  std::string text = "ONNX Runtime CPU: " + session_->path + " inputs [";
  for (std::size_t i = 0; i < session_->inputNames.size(); ++i) text += (i ? ", " : "") + session_->inputNames[i];
  text += "] outputs [";
  for (std::size_t i = 0; i < session_->outputNames.size(); ++i) text += (i ? ", " : "") + session_->outputNames[i];
  return text + "]";
}

void OnnxBackend::run(const std::vector<InputTensor>& inputs, OutputMap& outputs) {
  if (!session_) throw InferenceError("model not loaded");
  // From here on a throw leaves no results of an earlier run, though outputs converted before a
  // failure further down can remain.
  outputs.clear();
  const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::vector<Ort::Value> values;
  std::vector<const char*> inputNames;
  for (const InputTensor& input : inputs) {
    if (input.rank < 0 || input.rank > kMaxTensorRank) {
      throw InferenceError("input " + input.name + " has " + std::to_string(input.rank) + " dimensions (at most 6)");
    }
    if (input.type != ElementType::Float32) throw InferenceError("input " + input.name + " is not float32");
    const std::int64_t* shape = input.shape.data();
    // A shape of {1, 2, 3} with rank 3 expects 6 values, and rank 0 expects 1. A negative
    // dimension counts as 0, so it only matches an empty input.
    const std::size_t expected = std::accumulate(shape, shape + input.rank, std::size_t{1},
                                                 [](std::size_t a, std::int64_t d) { return a * static_cast<std::size_t>(d < 0 ? 0 : d); });
    if (expected != input.elementCount) {
      throw InferenceError("input " + input.name + " holds " + std::to_string(input.elementCount) +
                           " values, its shape " + std::to_string(expected));
    }
    // The tensor wraps the caller's memory without copying it, so the data must stay valid until
    // Run returns. The cast is there because the API takes a mutable pointer.
    values.push_back(Ort::Value::CreateTensor<float>(memory, const_cast<float*>(input.data), input.elementCount, shape,
                                                     static_cast<std::size_t>(input.rank)));
    inputNames.push_back(input.name.c_str());
  }
  std::vector<const char*> outputNames;
  for (const std::string& name : session_->outputNames) outputNames.push_back(name.c_str());
  try {
    // Results come back in the order of the requested names, which is why index i pairs a result
    // with its name below.
    std::vector<Ort::Value> results = session_->session.Run(Ort::RunOptions{nullptr}, inputNames.data(), values.data(),
                                                            values.size(), outputNames.data(), outputNames.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
      const std::string& name = session_->outputNames[i];
      if (!results[i].IsTensor()) throw InferenceError("output " + name + " is not a tensor");
      const Ort::TensorTypeAndShapeInfo info = results[i].GetTensorTypeAndShapeInfo();
      if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        throw InferenceError("output " + name + " is not float32");
      }
      const std::vector<std::int64_t> shape = info.GetShape();
      if (shape.size() > static_cast<std::size_t>(kMaxTensorRank)) {
        throw InferenceError("output " + name + " has " + std::to_string(shape.size()) + " dimensions (at most 6)");
      }
      OutputTensor tensor;
      tensor.rank = static_cast<int>(shape.size());
      std::copy(shape.begin(), shape.end(), tensor.shape.begin());
      const float* data = results[i].GetTensorData<float>();
      // The values are copied because the runtime's tensors are released when results goes out of
      // scope.
      tensor.data.assign(data, data + info.GetElementCount());
      outputs.emplace(name, std::move(tensor));
    }
  } catch (const Ort::Exception& error) {
    throw InferenceError(std::string("inference failed: ") + error.what());
  }
}

}  // namespace tessaro::inference::ml
