#pragma once
// The GPU interfaces that Linux lacks (DXGI, Direct3D 12, DirectML, the version resource of the
// DirectML library) behind one replaceable object. The system's lists no adapter: this machine has
// no DirectX graphics adapter and ONNX Runtime is built without DirectML. Tests install one that
// presents fake adapters and a DirectML provider that accepts or refuses.
#include <onnxruntime_c_api.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/gpu/adapter_factory.h"
#include "platform/gpu/file_version.h"

namespace tessaro::platform::gpu {

class GpuPlatform {
 public:
  virtual ~GpuPlatform() = default;

  // CreateDXGIFactory; null when no factory can be made.
  virtual std::unique_ptr<AdapterFactory> createFactory() = 0;

  // Appends ONNX Runtime's DirectML execution provider, "DML" with the one option "device_id" =
  // deviceId in decimal, to the session options through the given function table
  // (SessionOptionsAppendExecutionProvider). Throws ProviderError with ONNX Runtime's message and
  // code when it is refused.
  virtual void appendDirectML(const OrtApi& api, OrtSessionOptions* options, int deviceId) = 0;

  // The file version in a library's version resource (GetFileVersionInfo, VerQueryValue); empty
  // when the file has none.
  virtual std::optional<FileVersion> fileVersion(const std::string& path) = 0;
};

// The installed platform, else the system's.
std::shared_ptr<GpuPlatform> gpuPlatform();
// Installs a platform for the rest of the process (tests); null goes back to the system's.
void installGpuPlatform(std::shared_ptr<GpuPlatform> platform);
// The system's platform: a factory without adapters, ONNX Runtime's own answer to the DirectML
// provider (refused by this build), no version resources.
std::shared_ptr<GpuPlatform> systemGpuPlatform();

}  // namespace tessaro::platform::gpu
