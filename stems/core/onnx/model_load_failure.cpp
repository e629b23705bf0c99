/*
 * Turns a model's name and failure text into one ERROR message for the logger.
 */
#include "stems/core/onnx/model_load_failure.h"

#include "stems/core/logger.h"

namespace tessaro::core {

void logModelLoadFailure(const std::string& modelName, const std::string& message) {
  TSO_STEM_LOG(LogLevel::ERROR, "[-]", modelName, "model loading failed:", message);
}

}  // namespace tessaro::core
