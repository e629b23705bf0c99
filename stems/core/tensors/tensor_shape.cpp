/*
 * Treats any negative dimension, not just -1, as dynamic when printing, comparing and counting.
 */
#include "stems/core/tensors/tensor_shape.h"

namespace tessaro::core {

std::string formatShape(const TensorShape& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += shape[i] < 0 ? std::string("dynamic") : std::to_string(shape[i]);
  }
  return text + "]";
}

bool shapesMatch(const TensorShape& a, const TensorShape& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Matching is not transitive: [2] and [3] both match [dynamic], but not each other.
    if (a[i] >= 0 && b[i] >= 0 && a[i] != b[i]) return false;
  }
  return true;
}

std::uint64_t shapeElementCount(const TensorShape& shape) {
  std::uint64_t count = 1;
  for (std::int64_t dimension : shape) {
    // [1, dynamic, 2048] gives 2048; a dimension of 0 makes the product 0.
    if (dimension >= 0) count *= static_cast<std::uint64_t>(dimension);
  }
  return count;
}

}  // namespace tessaro::core
