#pragma once
// A program's arguments as JUCE may read them. JUCE decodes every argument as UTF-8 without checking
// it and reads past the end of one that is not canonical UTF-8 (an overlong form included); such an
// argument is given as empty, so that it reads as a missing option.
#include <string>
#include <vector>

namespace tessaro {

std::vector<std::string> readableArguments(int argc, const char* const* argv);

}  // namespace tessaro
