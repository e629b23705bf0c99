#pragma once
// Model files of the analysis modules, found by name in the models folder.
#include <string>

namespace tessaro::inference::ml {

// "<modelsDir>/<name>.onnx" when that is a regular file (a link to one counts), else empty.
std::string lookupModelPath(const std::string& modelsDir, const std::string& name);

}  // namespace tessaro::inference::ml
