#pragma once
#include <string>

namespace tessaro::core {

// One ERROR line "[-] <modelName> model loading failed: <message>", when the level admits ERROR.
void logModelLoadFailure(const std::string& modelName, const std::string& message);

}  // namespace tessaro::core
