#pragma once
// A GPU platform for tests: adapters given by the test, a DirectML provider that accepts or refuses
// with a given text, and a version for the DirectML library. Configure it before installing it
// (platform/gpu installGpuPlatform); the counters may be read at any time.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gpu/gpu_platform.h"

namespace tessaro::testing {

struct FakeAdapter {
  platform::gpu::AdapterDescription description;
  bool describable = true;        // false: GetDesc fails
  bool supportsLevel12_0 = true;  // false: D3D12CreateDevice at 12_0 fails
  std::optional<platform::gpu::VideoMemoryInfo> localMemory;
};

// A description with the ASCII name widened to UTF-16.
platform::gpu::AdapterDescription adapterDescription(const std::string& name, std::uint32_t vendorId,
                                                     std::uint32_t deviceId, std::uint32_t subSysId,
                                                     std::uint64_t dedicatedVideoMemory,
                                                     platform::gpu::Luid luid);

class FakeGpuPlatform : public platform::gpu::GpuPlatform {
 public:
  std::vector<FakeAdapter> adapters;
  bool factoryFails = false;
  // Refuses every append with this message when set.
  std::optional<std::string> providerRefusal;
  // Refuses appends for these device ids with the mapped message.
  std::map<int, std::string> refusedDevices;
  std::optional<platform::gpu::FileVersion> libraryVersion;

  std::atomic<int> factoriesCreated{0};
  std::atomic<int> appends{0};
  std::atomic<int> acceptedAppends{0};

  std::unique_ptr<platform::gpu::AdapterFactory> createFactory() override;
  void appendDirectML(const OrtApi& api, OrtSessionOptions* options, int deviceId) override;
  std::optional<platform::gpu::FileVersion> fileVersion(const std::string& path) override;
};

// Installs a platform for one scope and restores the system's afterwards.
class ScopedGpuPlatform {
 public:
  explicit ScopedGpuPlatform(std::shared_ptr<platform::gpu::GpuPlatform> platform);
  ~ScopedGpuPlatform();
  ScopedGpuPlatform(const ScopedGpuPlatform&) = delete;
  ScopedGpuPlatform& operator=(const ScopedGpuPlatform&) = delete;
};

}  // namespace tessaro::testing
