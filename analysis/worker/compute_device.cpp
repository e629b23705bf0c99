/*
 * Turns a compute device into its text name and back through one table whose positions are the
 * enum's numeric values.
 */
#include "analysis/worker/compute_device.h"

#include <array>

namespace tessaro::inference {
namespace {

// The order must follow the enumerators' values: CoreMlAne is 9, so entry 9 has to be
// "coreml-ane".
constexpr std::array<std::string_view, 12> kNames = {
    "onnx-cpu",   "onnx-cuda",  "onnx-tensorrt", "onnx-directml", "onnx-coreml", "onnx-openvino-cpu",
    "onnx-openvino-gpu", "coreml-cpu", "coreml-gpu", "coreml-ane", "winml-cpu", "winml-gpu"};

}  // namespace

std::string computeDeviceName(ComputeDevice device) {
  const auto index = static_cast<std::int32_t>(device);
  // "unknown" does not round-trip: parsing it gives OnnxCpu.
  if (index < 0 || index >= static_cast<std::int32_t>(kNames.size())) return "unknown";
  return std::string(kNames[static_cast<std::size_t>(index)]);
}

ComputeDevice parseComputeDevice(std::string_view name) {
  if (name == "coreml-all") return ComputeDevice::CoreMlAne;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<ComputeDevice>(i);
  }
  return ComputeDevice::OnnxCpu;
}

}  // namespace tessaro::inference
