#pragma once
// One graphics adapter as DXGI and Direct3D 12 describe it (IDXGIAdapter, DXGI_ADAPTER_DESC,
// D3D12CreateDevice, IDXGIAdapter3::QueryVideoMemoryInfo).
#include <cstdint>
#include <optional>
#include <string>

namespace tessaro::platform::gpu {

// LUID: identifies an adapter until the machine restarts.
struct Luid {
  std::uint32_t lowPart = 0;
  std::int32_t highPart = 0;
};

// DXGI_ADAPTER_DESC.
struct AdapterDescription {
  std::u16string description;  // up to its terminating zero
  std::uint32_t vendorId = 0;
  std::uint32_t deviceId = 0;
  std::uint32_t subSysId = 0;
  std::uint32_t revision = 0;
  std::uint64_t dedicatedVideoMemory = 0;
  std::uint64_t dedicatedSystemMemory = 0;
  std::uint64_t sharedSystemMemory = 0;
  Luid adapterLuid;
};

// D3D_FEATURE_LEVEL values.
enum class FeatureLevel : std::uint32_t {
  Level11_0 = 0xb000,
  Level11_1 = 0xb100,
  Level12_0 = 0xc000,
  Level12_1 = 0xc100,
};

// DXGI_MEMORY_SEGMENT_GROUP.
enum class MemorySegmentGroup { Local = 0, NonLocal = 1 };

// DXGI_QUERY_VIDEO_MEMORY_INFO, in bytes.
struct VideoMemoryInfo {
  std::uint64_t budget = 0;
  std::uint64_t currentUsage = 0;
  std::uint64_t availableForReservation = 0;
  std::uint64_t currentReservation = 0;
};

inline constexpr std::uint32_t kMicrosoftVendorId = 0x1414;
inline constexpr std::uint32_t kIntelVendorId = 0x8086;

class Adapter {
 public:
  virtual ~Adapter() = default;
  // GetDesc; empty when the description cannot be read.
  virtual std::optional<AdapterDescription> description() const = 0;
  // D3D12CreateDevice at this minimum feature level: whether a device could be made (it is released
  // at once).
  virtual bool supportsDirect3D12(FeatureLevel minimumLevel) const = 0;
  // QueryVideoMemoryInfo of node 0; empty when the adapter cannot tell.
  virtual std::optional<VideoMemoryInfo> videoMemory(MemorySegmentGroup group) const = 0;
};

// The adapter's description narrowed to bytes, each UTF-16 code unit to its low 8 bits, as the
// stem engine names adapters.
std::string narrowDescription(const std::u16string& description);

}  // namespace tessaro::platform::gpu
