/*
 * Checks each argument by itself and keeps its position, so that indexes still match argv after
 * one is refused.
 */
#include "effects/pluginhost/readable_arguments.h"

#include <cstring>

#include "effects/foundation/text/canonical_utf8.h"

namespace tessaro {

std::vector<std::string> readableArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    // A null entry becomes empty text, since strlen needs a string.
    const char* argument = argv[i] != nullptr ? argv[i] : "";
    const bool valid = isCanonicalUtf8(reinterpret_cast<const std::uint8_t*>(argument), std::strlen(argument));
    arguments.emplace_back(valid ? argument : "");
  }
  return arguments;
}

}  // namespace tessaro
