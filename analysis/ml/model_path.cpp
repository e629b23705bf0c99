/*
 * Turns a model name into the path of an existing file directly inside the models folder.
 */
#include "analysis/ml/model_path.h"

#include <filesystem>
#include <system_error>

namespace tessaro::inference::ml {

std::string lookupModelPath(const std::string& modelsDir, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return "";
  const std::filesystem::path path = std::filesystem::path(modelsDir) / (name + ".onnx");
  // With an error code, a failed file query counts as not found instead of throwing.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) ? path.string() : "";
}

}  // namespace tessaro::inference::ml
