#pragma once
// A loaded model that runs float tensors: inputs by name, outputs in a map by name.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessaro::inference::ml {

inline constexpr int kMaxTensorRank = 6;

enum class ElementType : std::int32_t { Float32 = 1 };

struct InputTensor {
  std::string name;
  std::array<std::int64_t, kMaxTensorRank> shape{};
  int rank = 0;
  ElementType type = ElementType::Float32;
  const float* data = nullptr;
  std::size_t elementCount = 0;
};

struct OutputTensor {
  std::array<std::int64_t, kMaxTensorRank> shape{};
  int rank = 0;
  std::vector<float> data;

  // The product of the shape's dimensions (1 for rank 0).
  std::size_t elementCount() const;
};

using OutputMap = std::map<std::string, OutputTensor>;

class InferenceBackend {
 public:
  virtual ~InferenceBackend() = default;
  // Throws ModelLoadError.
  virtual void load(const std::string& modelPath) = 0;
  // Replaces outputs with the model's outputs; throws InferenceError.
  virtual void run(const std::vector<InputTensor>& inputs, OutputMap& outputs) = 0;
  virtual std::string describe() const = 0;
  virtual bool isLoaded() const = 0;
};

}  // namespace tessaro::inference::ml
