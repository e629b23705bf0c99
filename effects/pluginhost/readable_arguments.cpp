#include "effects/pluginhost/readable_arguments.h"

#include <cstring>

#include <juce_core/juce_core.h>

namespace tessaro {

std::vector<std::string> readableArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i] != nullptr ? argv[i] : "";
    const auto length = std::strlen(argument);
    const bool valid = length <= std::size_t(INT_MAX) && juce::CharPointer_UTF8::isValidString(argument, int(length));
    arguments.emplace_back(valid ? argument : "");
  }
  return arguments;
}

}  // namespace tessaro
