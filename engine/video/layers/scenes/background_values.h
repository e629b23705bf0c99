#pragma once
// Settings values as the native background draws with them.
#include <array>
#include <string>
#include <string_view>

namespace tessaro::audio_engine::video {

// Red, green and blue from 0 to 1 of the text read as a CSS colour, or of defaultColor when the
// text is empty or no colour (black when neither is one); alpha is ignored.
std::array<float, 3> colorOrDefault(std::string_view text, std::string_view defaultColor);

// The UTF-8 path is non-empty and names an existing regular file (links followed).
bool isRegularFile(const std::string& utf8Path);

}  // namespace tessaro::audio_engine::video
