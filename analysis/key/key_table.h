#pragma once
// The key model's 24 classes: the key's name and its Camelot code by class index.
#include <string_view>

namespace tessaro::inference::key {

inline constexpr int kKeyCount = 24;

// "A major" ... "Bb minor"; indices outside 0 to 23 give "".
std::string_view keyName(int index);
// "11B" ... "3A"; indices outside 0 to 23 give "".
std::string_view camelotCode(int index);

}  // namespace tessaro::inference::key
