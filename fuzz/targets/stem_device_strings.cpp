// Device strings of stem separation requests through the stem engine's parser. An accepted string
// names one of the four device types, and its index is exactly the decimal suffix of 1 to 9 digits
// when it has one; any other accepted suffix is an adapter id behind "directml".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "stems/core/devices/device_helper.h"

using tessaro::core::DeviceHelper;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string device(reinterpret_cast<const char*>(data), size);
  std::string type;
  std::int32_t index = 42;
  const bool accepted = DeviceHelper::parseDeviceString(device, type, index);
  if (!accepted) {
    if (index != -1 && device.find(':') == std::string::npos) std::abort();
    return 0;
  }
  if (type != "cpu" && type != "mps" && type != "directml" && type != "auto") std::abort();
  const std::size_t colon = device.find(':');
  if (colon == std::string::npos) {
    if (index != -1 || type != device) std::abort();
    return 0;
  }
  const std::string suffix = device.substr(colon + 1);
  if (type != device.substr(0, colon) || suffix.empty()) std::abort();
  const bool digits = suffix.size() <= 9 && suffix.find_first_not_of("0123456789") == std::string::npos;
  if (digits) {
    if (index != std::stoi(suffix)) std::abort();
  } else if (index != -1 || type != "directml") {
    std::abort();
  }
  return 0;
}
