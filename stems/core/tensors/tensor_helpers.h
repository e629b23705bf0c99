#pragma once
// The helpers the separation code uses around model inference. Each returns a new tensor that owns
// its elements and leaves its input unchanged; none logs or keeps state.
#include <cstdint>
#include <string>
#include <vector>

#include "stems/core/onnx/ort_api.h"
#include "stems/core/tensors/tensor.h"

namespace tessaro::core {

// An ONNX Runtime float tensor value as a float tensor of rank 4 or 5 (3 to 5 without a copy; its dimensions, its elements
// in stored order). Another dimension count throws std::runtime_error
// "Tensor rank mismatch: expected R, got N".
template <int Rank>
Tensor<float, Rank> valueToTensor(const Ort::Value& value);
extern template FloatTensor4 valueToTensor<4>(const Ort::Value& value);
extern template FloatTensor5 valueToTensor<5>(const Ort::Value& value);
// The same without a copy: the tensor adopts the value's elements and keeps the value alive.
template <int Rank>
Tensor<float, Rank> valueToTensor(Ort::Value&& value);
extern template FloatTensor3 valueToTensor<3>(Ort::Value&& value);
extern template FloatTensor4 valueToTensor<4>(Ort::Value&& value);
extern template FloatTensor5 valueToTensor<5>(Ort::Value&& value);

// The same elements under four sizes; a different element count throws std::runtime_error
// "Cannot reshape tensor: size mismatch (source != requested)".
FloatTensor4 reshapeTensor(const FloatTensor5& source, std::int64_t d0, std::int64_t d1, std::int64_t d2,
                           std::int64_t d3);

// Lengthens the last (time) axis by `before` and `after` columns. Mode exactly "reflect" mirrors
// without repeating the edge column, at most T - 1 columns on each side; every other mode, and the
// columns a mirror cannot reach, take `fill`. Negative amounts throw std::invalid_argument.
FloatTensor3 reflectPad(const FloatTensor3& input, std::int64_t before, std::int64_t after, const std::string& mode,
                        float fill);

// Copies a box (offset and extent per axis, outermost first). A negative offset or a box past an
// axis (or a negative extent) throws std::out_of_range "Tensor slice out of bounds".
FloatTensor3 sliceTensor(const FloatTensor3& source, const std::vector<std::int64_t>& offsets,
                         const std::vector<std::int64_t>& extents);
FloatTensor4 sliceTensor(const FloatTensor4& source, const std::vector<std::int64_t>& offsets,
                         const std::vector<std::int64_t>& extents);
ComplexTensor4 sliceTensor(const ComplexTensor4& source, const std::vector<std::int64_t>& offsets,
                           const std::vector<std::int64_t>& extents);

// Whether no value is NaN or infinite.
bool allFinite(const float* values, std::int64_t count);

}  // namespace tessaro::core
