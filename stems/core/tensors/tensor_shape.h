#pragma once
// Shapes of model inputs and outputs: signed 64-bit dimensions, -1 for a dynamic one.
#include <cstdint>
#include <string>
#include <vector>

namespace tessaro::core {

using TensorShape = std::vector<std::int64_t>;

// "[1, dynamic, 2048]": a negative dimension is "dynamic"; an empty shape "[]".
std::string formatShape(const TensorShape& shape);
// Same rank and equal wherever both dimensions are 0 or more.
bool shapesMatch(const TensorShape& a, const TensorShape& b);
// The product of the dimensions that are 0 or more, from 1: dynamic ones are skipped.
std::uint64_t shapeElementCount(const TensorShape& shape);

}  // namespace tessaro::core
