/*
 * Chooses between an installed platform and a built-in one that has no adapters and no file
 * versions. The built-in one still passes a DirectML request on to ONNX Runtime and turns a
 * returned status into an exception. A mutex guards the installed pointer, and callers receive
 * shared ownership, so a platform they hold outlives its replacement.
 */
#include "platform/gpu/gpu_platform.h"

#include <mutex>
#include <string>

#include "platform/gpu/provider_error.h"

namespace tessaro::platform::gpu {
namespace {

class NoAdapters final : public AdapterFactory {
 public:
  std::unique_ptr<Adapter> adapter(std::uint32_t) const override { return nullptr; }
};

class SystemGpuPlatform final : public GpuPlatform {
 public:
  std::unique_ptr<AdapterFactory> createFactory() override { return std::make_unique<NoAdapters>(); }

  void appendDirectML(const OrtApi& api, OrtSessionOptions* options, int deviceId) override {
    // Named so that the characters behind values[] live until the append call returns.
    const std::string id = std::to_string(deviceId);
    const char* keys[] = {"device_id"};
    const char* values[] = {id.c_str()};
    if (OrtStatus* status = api.SessionOptionsAppendExecutionProvider(options, "DML", keys, values, 1)) {
      // The message belongs to the status, so the exception must copy it before ReleaseStatus
      // frees it.
      ProviderError error(api.GetErrorMessage(status), static_cast<int>(api.GetErrorCode(status)));
      api.ReleaseStatus(status);
      throw error;
    }
  }

  std::optional<FileVersion> fileVersion(const std::string&) override { return std::nullopt; }
};

std::mutex installedMutex;
std::shared_ptr<GpuPlatform> installed;

}  // namespace

std::shared_ptr<GpuPlatform> systemGpuPlatform() {
  static const std::shared_ptr<GpuPlatform> system = std::make_shared<SystemGpuPlatform>();
  return system;
}

std::shared_ptr<GpuPlatform> gpuPlatform() {
  {
    std::lock_guard lock(installedMutex);
    if (installed) return installed;
  }
  return systemGpuPlatform();
}

void installGpuPlatform(std::shared_ptr<GpuPlatform> platform) {
  std::lock_guard lock(installedMutex);
  installed = std::move(platform);
}

}  // namespace tessaro::platform::gpu
