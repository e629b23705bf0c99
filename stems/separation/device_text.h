#pragma once
// The checks the separation callers make of device texts and the kind names their results report.
#include <string>

#include "stems/core/devices/device_info.h"

namespace tessaro::core {

// "auto", "cpu", or any text that begins "directml:" ("directml:" alone too).
bool isValidDeviceString(const std::string& device);
// "CPU" for the processor, "GPU" for the graphics kinds 1 to 4, "Unknown" otherwise.
std::string deviceTypeName(const DeviceInfo& info);

}  // namespace tessaro::core
