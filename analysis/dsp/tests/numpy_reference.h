#pragma once
// Runs a numpy snippet on a float32 signal and reads back float32 values: the snippet sees the
// signal as `x` and sets `y`.
#include <string>
#include <vector>

namespace tessaro::inference::dsp::testing {

std::vector<float> numpyReference(const std::vector<float>& signal, const std::string& snippet);

}  // namespace tessaro::inference::dsp::testing
