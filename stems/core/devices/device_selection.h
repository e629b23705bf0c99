#pragma once
// The result of choosing a compute device by its device string.
#include <cstdint>
#include <string>

#include "stems/core/devices/device_info.h"

namespace tessaro::core {

struct DeviceSelection {
  DeviceType type = DeviceType::CPU;
  std::int32_t index = -1;  // DirectML device id (DXGI adapter index), -1 for the CPU and on failure
  std::string name;         // "CPU" or the adapter's name from the list
  std::string id;           // "cpu" or the adapter's id from the list
  bool success = false;     // the string was understood and resolved to a device

  static DeviceSelection cpu() { return {DeviceType::CPU, -1, "CPU", "cpu", true}; }
};

}  // namespace tessaro::core
