/*
 * Resolves the device string first and touches the session options only when the selection is
 * neither failed nor the CPU. The returned selection tells what was really configured: when the
 * DirectML set-up throws, the error is logged and the CPU selection takes its place. Callers
 * therefore have to read the device from the result, not from the string they passed in.
 */
#include "stems/core/onnx/onnx_session_configuration.h"

#include <exception>

#include "platform/gpu/gpu_platform.h"
#include "stems/core/devices/device_helper.h"
#include "stems/core/devices/directml_runtime.h"
#include "stems/core/logger.h"

namespace tessaro::core {
namespace {

// Case-sensitive substring search, so one marker anywhere in the text is enough. The answer only
// picks the wording of the warnings; both outcomes end on the CPU.
bool isCompatibilityError(const std::string& message) {
  for (const char* marker : {"LayerNormalization", "DmlExecutionProvider", "DirectML", "80070057"}) {
    if (message.find(marker) != std::string::npos) return true;
  }
  return false;
}

void appendDirectML(Ort::SessionOptions& sessionOptions, const DeviceSelection& selection) {
  // Loading comes before the append. A throw from either one skips the log line below, so "Using
  // DirectML GPU" means that the append has returned.
  DirectMLRuntime::ensureLoaded(DirectMLRuntime::moduleDirectory());
  platform::gpu::gpuPlatform()->appendDirectML(ortApi(), sessionOptions, selection.index);
  TSO_STEM_LOG(LogLevel::INFO, "Using DirectML GPU:", selection.name);
  const std::string path = DirectMLRuntime::loadedPath();
  // The source is judged from the path's text alone, with case: a path ending in
  // System32\DirectML.dll holds no lower-case "directml" and counts as SYSTEM.
  if (path.empty()) {
    TSO_STEM_LOG(LogLevel::WARNING, "DirectML.dll path not available");
  } else if (path.find("vendor") != std::string::npos || path.find("directml") != std::string::npos) {
    TSO_STEM_LOG(LogLevel::INFO, "  → DirectML Source: BUNDLED (" + path + ")");
  } else {
    TSO_STEM_LOG(LogLevel::INFO, "  → DirectML Source: SYSTEM (" + path + ")");
  }
}

}  // namespace

DeviceSelection configureOnnxSession(Ort::SessionOptions& sessionOptions, const std::string& device,
                                     bool enableCoreML) {
  TSO_STEM_LOG(LogLevel::DEBUG, "configureOnnxSession called - device:", device, "enableCoreML:",
               enableCoreML ? "true" : "false");
  DeviceSelection selection = DeviceHelper::selectDevice(device);
  if (!selection.success) {
    TSO_STEM_LOG(LogLevel::WARNING, "Device selection failed for:", device);
    return selection;
  }
  TSO_STEM_LOG(LogLevel::DEBUG, "Device selected - type:", static_cast<std::int32_t>(selection.type), "name:",
               selection.name, "will configure session");
  if (selection.type == DeviceType::CPU) {
    TSO_STEM_LOG(LogLevel::INFO, "Using CPU for ONNX inference");
    return selection;
  }
  try {
    appendDirectML(sessionOptions, selection);
  } catch (const std::exception& error) {
    const std::string message = error.what();
    if (isCompatibilityError(message)) {
      TSO_STEM_LOG(LogLevel::WARNING, "DirectML compatibility error detected:", message);
      TSO_STEM_LOG(LogLevel::WARNING, "This DirectML.dll version is incompatible with this model");
      TSO_STEM_LOG(LogLevel::WARNING, "Automatically falling back to CPU-only mode for reliable operation");
    } else {
      TSO_STEM_LOG(LogLevel::WARNING, "Failed to configure DirectML:", message, "- falling back to CPU");
    }
    // The whole selection is replaced, so no index or name of the adapter is left beside a CPU
    // type.
    selection = DeviceSelection::cpu();
  } catch (...) {
    TSO_STEM_LOG(LogLevel::WARNING, "Failed to configure DirectML (unknown error) - falling back to CPU");
    selection = DeviceSelection::cpu();
  }
  return selection;
}

}  // namespace tessaro::core
