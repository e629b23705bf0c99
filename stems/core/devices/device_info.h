#pragma once
// A compute device as the device list holds it, and the rules of the automatic choice.
#include <cstdint>
#include <string>

namespace tessaro::core {

// 1 is a further GPU kind that nothing produces; readers that sort devices count 1 to 4 as GPUs.
enum class DeviceType : std::int32_t { CPU = 0, DirectML = 2, MPS = 3, CoreML = 4, Auto = 5 };

struct DeviceInfo {
  std::string id;    // "cpu", "auto" or an adapter id ("directml:vvvv-dddd-ssssssss[-n]")
  std::string name;  // display name
  DeviceType type = DeviceType::CPU;
  bool isAvailable = false;
  std::int64_t memoryTotal = -1;      // dedicated video memory in bytes, -1 when none
  std::int64_t memoryAvailable = -1;  // free memory in bytes, -1 when none
  std::int32_t index = -1;            // DXGI adapter index = DirectML device id, -1 for no adapter

  // Judged from the lower-cased name and the memory figure.
  bool isDiscreteGpu() const;
  // Availability, whole GiB of memory, discreteness and vendor, as the automatic choice weighs them.
  std::int32_t autoScore() const;
};

}  // namespace tessaro::core
