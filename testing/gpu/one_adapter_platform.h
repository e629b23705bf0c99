#pragma once
// The fake GPU platform with one DirectML-capable adapter (16 GiB), installed while the object lives:
// what a model test needs to open a session on "directml:0".
#include <memory>
#include <optional>

#include "testing/gpu/fake_gpu_platform.h"

namespace tessaro::testing {

class OneAdapterPlatform {
 public:
  OneAdapterPlatform() : platform(std::make_shared<FakeGpuPlatform>()), scope(platform) {
    platform->adapters.push_back(
        {adapterDescription("NVIDIA GeForce RTX 4080", 0x10de, 0x2704, 1, 16ull << 30, {1, 0}), true, true, std::nullopt});
  }

 private:
  std::shared_ptr<FakeGpuPlatform> platform;
  ScopedGpuPlatform scope;
};

}  // namespace tessaro::testing
