#pragma once
// The input tensors a model allocates once per load and fills before each run. Outputs have no
// buffers: each run allocates its own at the shapes it produces.
#include <cstdint>
#include <vector>

#include "stems/core/onnx/ort_api.h"
#include "stems/core/tensors/tensor_shape.h"

namespace tessaro::core {

// Members are destroyed in reverse order: counts, shapes, the memory information, the input
// values, then the buffers they lay over.
struct InferenceBuffers {
  std::vector<std::vector<float>> inputData;   // one buffer per model input
  std::vector<Ort::Value> inputTensors;        // one value per input over its buffer (not owning it)
  Ort::MemoryInfo memoryInfo{nullptr};
  std::vector<TensorShape> inputShapes;
  std::vector<TensorShape> outputShapes;
  std::vector<std::uint64_t> inputSizes;
  std::vector<std::uint64_t> outputSizes;
};

}  // namespace tessaro::core
