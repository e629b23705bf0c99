#pragma once
#include <cstdint>
#include <vector>

namespace tessaro::demucs {

// The triangular weight with which overlapping segments are blended: 1, 2, ... up to the middle and
// back down, divided by its peak, raised to `power` unless it is exactly 1. A length of 1 gives [1].
std::vector<float> makeSegmentWeights(std::int64_t length, float power);

}  // namespace tessaro::demucs
