#pragma once
// The compute devices an analysis module can run its model on, by their names on the command line,
// in logs, in crash reports and in job requests.
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaro::inference {

enum class ComputeDevice : std::int32_t {
  OnnxCpu = 0,
  OnnxCuda = 1,
  OnnxTensorRt = 2,
  OnnxDirectMl = 3,
  OnnxCoreMl = 4,
  OnnxOpenVinoCpu = 5,
  OnnxOpenVinoGpu = 6,
  CoreMlCpu = 7,
  CoreMlGpu = 8,
  CoreMlAne = 9,
  WinMlCpu = 10,
  WinMlGpu = 11,
};

// "onnx-cpu" ... "winml-gpu"; "unknown" for any other value.
std::string computeDeviceName(ComputeDevice device);
// The exact (case-sensitive) names, and "coreml-all" for coreml-ane; any other text is onnx-cpu.
ComputeDevice parseComputeDevice(std::string_view name);

}  // namespace tessaro::inference
