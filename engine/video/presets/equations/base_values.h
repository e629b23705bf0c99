#pragma once
// A preset object's starting values: (name, value) pairs in the order of their defaults table.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaro::audio_engine::video::bc {

using BaseValues = std::vector<std::pair<std::string, double>>;

// The value of the first pair named exactly `name`; NaN when there is none.
double findBaseValue(const BaseValues& values, std::string_view name);

}  // namespace tessaro::audio_engine::video::bc
