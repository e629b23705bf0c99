/*
 * Checks device texts by exact, case-sensitive matching and turns a device's numeric kind into the
 * name shown in results.
 */
#include "stems/separation/device_text.h"

namespace tessaro::core {

bool isValidDeviceString(const std::string& device) {
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  return device == "auto" || device == "cpu" || device.rfind("directml:", 0) == 0;
}

std::string deviceTypeName(const DeviceInfo& info) {
  const auto kind = static_cast<std::int32_t>(info.type);
  if (kind == 0) return "CPU";
  if (kind >= 1 && kind <= 4) return "GPU";
  return "Unknown";
}

}  // namespace tessaro::core
