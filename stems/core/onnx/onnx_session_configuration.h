#pragma once
// Applies a device string to the ONNX Runtime session options of a model: the DirectML execution
// provider for a graphics adapter, nothing for the CPU. A DirectML set-up that fails falls back to
// the CPU; no exception leaves for it.
#include <string>

#include "stems/core/devices/device_selection.h"
#include "stems/core/onnx/ort_api.h"

namespace tessaro::core {

// success is false only when the device string was not resolved; then nothing was appended.
// enableCoreML is only logged.
DeviceSelection configureOnnxSession(Ort::SessionOptions& sessionOptions, const std::string& device,
                                     bool enableCoreML);

}  // namespace tessaro::core
