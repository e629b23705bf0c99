/*
 * Copies elements between ONNX Runtime values and tensors, and reshapes, pads and slices tensors.
 * The slice overloads share one box copier written for any rank, and both forms of valueToTensor
 * get their sizes from one helper that checks the rank before an element is touched. Empty tensors
 * have no block, so the copying code returns early or skips memcpy for them.
 */
#include "stems/core/tensors/tensor_helpers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace tessaro::core {
namespace {

template <typename T, int Rank>
Tensor<T, Rank> sliceBox(const Tensor<T, Rank>& source, const std::vector<std::int64_t>& offsets,
                         const std::vector<std::int64_t>& extents) {
  // The vectors' lengths are not tied to Rank by their type, so they are checked before the loop
  // indexes them.
  if (offsets.size() != static_cast<std::size_t>(Rank) || extents.size() != static_cast<std::size_t>(Rank)) {
    throw std::out_of_range("Tensor slice out of bounds");
  }
  typename Tensor<T, Rank>::Sizes sizes{};
  for (int axis = 0; axis < Rank; ++axis) {
    const auto a = static_cast<std::size_t>(axis);
    // An offset equal to the axis size passes when the extent is 0: offset 5 and extent 0 on an
    // axis of 5 give an empty result.
    if (offsets[a] < 0 || extents[a] < 0 || offsets[a] + extents[a] > source.size(axis)) {
      throw std::out_of_range("Tensor slice out of bounds");
    }
    sizes[a] = extents[a];
  }
  Tensor<T, Rank> result(sizes);
  // Leaving here also keeps run from being 0 in the division below.
  if (result.empty()) return result;

  // Runs of the last axis are contiguous in both tensors; walk the outer positions row by row.
  const std::int64_t run = sizes[Rank - 1];
  const std::int64_t rows = result.count() / run;
  std::array<std::int64_t, Rank> index{};
  for (std::int64_t row = 0; row < rows; ++row) {
    // Folds the axes into one row-major position. With source sizes {2, 5, 8}, offsets {0, 1, 2}
    // and index {1, 2, 0} it goes 1, then 1 * 5 + 3 = 8, then 8 * 8 + 2 = 66. The last index stays
    // 0 because memcpy covers that axis.
    std::int64_t sourcePosition = 0;
    for (int axis = 0; axis < Rank; ++axis) {
      const auto a = static_cast<std::size_t>(axis);
      sourcePosition = sourcePosition * source.size(axis) + offsets[a] + index[a];
    }
    std::memcpy(result.data() + row * run, source.data() + sourcePosition, static_cast<std::size_t>(run) * sizeof(T));
    // Counts up like an odometer from the second-to-last axis: extents {2, 3, 4} step the outer
    // pair through (0,0), (0,1), (0,2), (1,0) and so on, 24 / 4 = 6 rows in all.
    for (int axis = Rank - 2; axis >= 0; --axis) {
      const auto a = static_cast<std::size_t>(axis);
      if (++index[a] < sizes[a]) break;
      index[a] = 0;
    }
  }
  return result;
}

template <int Rank>
typename Tensor<float, Rank>::Sizes valueSizes(const Ort::Value& value) {
  const Ort::TensorTypeAndShapeInfo info = value.GetTensorTypeAndShapeInfo();
  const std::vector<std::int64_t> dimensions = info.GetShape();
  if (dimensions.size() != static_cast<std::size_t>(Rank)) {
    throw std::runtime_error("Tensor rank mismatch: expected " + std::to_string(Rank) + ", got " +
                             std::to_string(dimensions.size()));
  }
  typename Tensor<float, Rank>::Sizes sizes{};
  for (int axis = 0; axis < Rank; ++axis) sizes[static_cast<std::size_t>(axis)] = dimensions[static_cast<std::size_t>(axis)];
  return sizes;
}

}  // namespace

template <int Rank>
Tensor<float, Rank> valueToTensor(const Ort::Value& value) {
  Tensor<float, Rank> tensor(valueSizes<Rank>(value));
  if (!tensor.empty()) std::memcpy(tensor.data(), value.GetTensorData<float>(), tensor.bytes());
  return tensor;
}

// The template bodies are visible only here, so a rank used elsewhere needs its instantiation in
// this list as well as the extern declaration in the header.
template FloatTensor4 valueToTensor<4>(const Ort::Value& value);
template FloatTensor5 valueToTensor<5>(const Ort::Value& value);

template <int Rank>
Tensor<float, Rank> valueToTensor(Ort::Value&& value) {
  // Sizes and element pointer are read before the value is moved away, since a moved-from value no
  // longer holds the tensor. The pointer stays valid because the move passes on the handle and
  // leaves the elements in place.
  const typename Tensor<float, Rank>::Sizes sizes = valueSizes<Rank>(value);
  float* elements = value.GetTensorMutableData<float>();
  return Tensor<float, Rank>::adopt(sizes, elements, std::make_shared<Ort::Value>(std::move(value)));
}

template FloatTensor3 valueToTensor<3>(Ort::Value&& value);
template FloatTensor4 valueToTensor<4>(Ort::Value&& value);
template FloatTensor5 valueToTensor<5>(Ort::Value&& value);

FloatTensor4 reshapeTensor(const FloatTensor5& source, std::int64_t d0, std::int64_t d1, std::int64_t d2,
                           std::int64_t d3) {
  const std::int64_t requested = d0 * d1 * d2 * d3;
  if (source.count() != requested) {
    throw std::runtime_error("Cannot reshape tensor: size mismatch (" + std::to_string(source.count()) + " != " +
                             std::to_string(requested) + ")");
  }
  // Row-major order is kept, so neighbouring axes can be merged: element (0, 1, 2, 3, 4) of {1, 2,
  // 3, 4, 5} becomes (0, 5, 3, 4) of {1, 6, 4, 5}.
  FloatTensor4 result({d0, d1, d2, d3});
  if (!result.empty()) std::memcpy(result.data(), source.data(), result.bytes());
  return result;
}

FloatTensor3 reflectPad(const FloatTensor3& input, std::int64_t before, std::int64_t after, const std::string& mode,
                        float fill) {
  if (before < 0 || after < 0) throw std::invalid_argument("Pad amounts must not be negative");
  const std::int64_t rows = input.size(0) * input.size(1);
  const std::int64_t t = input.size(2);
  const std::int64_t width = before + t + after;
  FloatTensor3 output = FloatTensor3::filled({input.size(0), input.size(1), width}, fill);
  if (t == 0 || rows == 0) return output;
  // A single column has no neighbour to mirror, so its padding keeps the fill.
  const bool reflect = mode == "reflect" && t >= 2;
  for (std::int64_t row = 0; row < rows; ++row) {
    const float* in = input.data() + row * t;
    float* out = output.data() + row * width;
    std::memcpy(out + before, in, static_cast<std::size_t>(t) * sizeof(float));
    if (!reflect) continue;
    // The row 1 2 3 4 with 2 columns on each side becomes 3 2 1 2 3 4 3 2. With before = 5, d
    // stops at 3, and the two outermost columns keep the fill written above.
    for (std::int64_t d = 1; d <= std::min(before, t - 1); ++d) out[before - d] = in[d];
    for (std::int64_t d = 1; d <= std::min(after, t - 1); ++d) out[before + t - 1 + d] = in[t - 1 - d];
  }
  return output;
}

FloatTensor3 sliceTensor(const FloatTensor3& source, const std::vector<std::int64_t>& offsets,
                         const std::vector<std::int64_t>& extents) {
  return sliceBox(source, offsets, extents);
}

FloatTensor4 sliceTensor(const FloatTensor4& source, const std::vector<std::int64_t>& offsets,
                         const std::vector<std::int64_t>& extents) {
  return sliceBox(source, offsets, extents);
}

ComplexTensor4 sliceTensor(const ComplexTensor4& source, const std::vector<std::int64_t>& offsets,
                           const std::vector<std::int64_t>& extents) {
  return sliceBox(source, offsets, extents);
}

bool allFinite(const float* values, std::int64_t count) {
  // On the bits, so the loop vectorises: a value is NaN or infinite when its exponent is all ones.
  std::uint32_t special = 0;
  // There is no early exit, so the cost does not depend on the values; a count of 0 gives true.
  for (std::int64_t i = 0; i < count; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, values + i, sizeof bits);
    special |= static_cast<std::uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
  }
  return special == 0;
}

}  // namespace tessaro::core
