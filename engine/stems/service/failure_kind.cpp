/*
 * Sorts a failed job into a report kind by its code first, then by fixed texts in its message. The
 * first match wins, so the order of the tests matters: a message that holds both a model text and
 * "shared memory" counts as "model".
 */
#include "engine/stems/service/failure_kind.h"

#include <array>

namespace tessaro::audio_engine::stems {

const char* failureKind(std::string_view code, std::string_view message) {
  if (code == "BAD_REQUEST") return "request";
  if (code != "FAILED") return nullptr;
  if (message.starts_with("no source for ") || message.starts_with("the source of ")) return nullptr;
  // Texts of the worker's messages when it cannot find, load or check a model.
  constexpr std::array<std::string_view, 7> modelTexts{
      "Model file not found",    "Failed to load",         "Model validation failed", "Model not loaded",
      "Invalid ONNX model format", "Unsupported ONNX model", "ONNX loading error"};
  for (const std::string_view text : modelTexts) {
    if (message.find(text) != std::string_view::npos) return "model";
  }
  if (message.find("shared memory") != std::string_view::npos) return "sharedMemory";
  if (message.starts_with("writing the stem cache failed: ")) return "cache";
  // Any other FAILED message ends here, an empty one included.
  return "separation";
}

}  // namespace tessaro::audio_engine::stems
