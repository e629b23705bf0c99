#pragma once
// The compute devices of this process (the CPU and every DirectML-capable graphics adapter),
// enumerated once and cached, and the choice of one by device string: "auto", "cpu",
// "directml:" + an adapter index of 1 to 9 digits, or an adapter id of the list.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gpu/adapter.h"
#include "stems/core/devices/device_info.h"
#include "stems/core/devices/device_selection.h"

namespace tessaro::core {

class DeviceHelper {
 public:
  // A copy of the cached list (the first call enumerates): the CPU, then the adapters in DXGI
  // order, then, with includeAuto, the automatic entry.
  static std::vector<DeviceInfo> listDevices(bool includeAuto);
  // The list with the automatic entry and names meant for people ("GPU ...", "Unsupported - GPU ...").
  static std::vector<DeviceInfo> describeDevices();
  // The enumeration itself; listDevices calls it under its lock.
  static std::vector<DeviceInfo> enumerateDevices();
  // One id per description, in the same order: "directml:%04x-%04x-%08x" of vendor, device and
  // sub-system ids, with "-n" behind it for the n-th smallest LUID among adapters of the same ids.
  static std::vector<std::string> makeAdapterIds(const std::vector<platform::gpu::AdapterDescription>& descriptions);
  // Whether ONNX Runtime accepts its DirectML execution provider at all.
  static bool testDirectMLCompatibility();

  static bool parseDeviceString(const std::string& device, std::string& type, std::int32_t& index);
  static DeviceSelection selectDevice(const std::string& device);
};

}  // namespace tessaro::core
