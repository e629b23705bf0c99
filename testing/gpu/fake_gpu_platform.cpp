/*
 * Answers the GPU platform's questions about adapters, the DirectML provider and the library
 * version from data that a test sets. Each factory takes a copy of the adapter list, and each
 * adapter a copy of its entry, so a later change to the list reaches only factories created
 * afterwards. ScopedGpuPlatform ties the installation of a platform to a scope.
 */
#include "testing/gpu/fake_gpu_platform.h"

#include "platform/gpu/provider_error.h"

namespace tessaro::testing {
namespace {

using platform::gpu::Adapter;
using platform::gpu::AdapterDescription;
using platform::gpu::FeatureLevel;
using platform::gpu::MemorySegmentGroup;
using platform::gpu::VideoMemoryInfo;

class FakeDxgiAdapter final : public Adapter {
 public:
  explicit FakeDxgiAdapter(FakeAdapter adapter) : adapter_(std::move(adapter)) {}
  std::optional<AdapterDescription> description() const override {
    if (!adapter_.describable) return std::nullopt;
    return adapter_.description;
  }
  bool supportsDirect3D12(FeatureLevel minimumLevel) const override {
    // Levels up to 11_1 pass for every fake adapter; the flag decides only for higher ones.
    return minimumLevel <= FeatureLevel::Level11_1 || adapter_.supportsLevel12_0;
  }
  std::optional<VideoMemoryInfo> videoMemory(MemorySegmentGroup group) const override {
    if (group != MemorySegmentGroup::Local) return std::nullopt;
    return adapter_.localMemory;
  }

 private:
  FakeAdapter adapter_;
};

class FakeFactory final : public platform::gpu::AdapterFactory {
 public:
  explicit FakeFactory(std::vector<FakeAdapter> adapters) : adapters_(std::move(adapters)) {}
  std::unique_ptr<Adapter> adapter(std::uint32_t index) const override {
    // A null adapter marks the end of the list, so an empty list gives null at index 0.
    if (index >= adapters_.size()) return nullptr;
    return std::make_unique<FakeDxgiAdapter>(adapters_[index]);
  }

 private:
  std::vector<FakeAdapter> adapters_;
};

}  // namespace

AdapterDescription adapterDescription(const std::string& name, std::uint32_t vendorId, std::uint32_t deviceId,
                                      std::uint32_t subSysId, std::uint64_t dedicatedVideoMemory,
                                      platform::gpu::Luid luid) {
  AdapterDescription description;
  // Widens one char to one unit, which is right for ASCII only.
  description.description.assign(name.begin(), name.end());
  description.vendorId = vendorId;
  description.deviceId = deviceId;
  description.subSysId = subSysId;
  description.dedicatedVideoMemory = dedicatedVideoMemory;
  description.adapterLuid = luid;
  return description;
}

std::unique_ptr<platform::gpu::AdapterFactory> FakeGpuPlatform::createFactory() {
  // Counted before the failure check, so failed attempts show too.
  ++factoriesCreated;
  if (factoryFails) return nullptr;
  return std::make_unique<FakeFactory>(adapters);
}

// A refusal for the whole provider wins over one for a device. With device 1 refused, appends to 0
// and 1 leave appends at 2 and acceptedAppends at 1.
void FakeGpuPlatform::appendDirectML(const OrtApi&, OrtSessionOptions*, int deviceId) {
  ++appends;
  if (providerRefusal) throw platform::gpu::ProviderError(*providerRefusal, ORT_FAIL);
  if (auto refused = refusedDevices.find(deviceId); refused != refusedDevices.end()) {
    throw platform::gpu::ProviderError(refused->second, ORT_FAIL);
  }
  ++acceptedAppends;
}

std::optional<platform::gpu::FileVersion> FakeGpuPlatform::fileVersion(const std::string&) { return libraryVersion; }

ScopedGpuPlatform::ScopedGpuPlatform(std::shared_ptr<platform::gpu::GpuPlatform> platform) {
  platform::gpu::installGpuPlatform(std::move(platform));
}

ScopedGpuPlatform::~ScopedGpuPlatform() { platform::gpu::installGpuPlatform(nullptr); }

}  // namespace tessaro::testing
