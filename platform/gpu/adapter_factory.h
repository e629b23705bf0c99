#pragma once
// IDXGIFactory: the adapters in DXGI's enumeration order.
#include <cstdint>
#include <memory>

#include "platform/gpu/adapter.h"

namespace tessaro::platform::gpu {

class AdapterFactory {
 public:
  virtual ~AdapterFactory() = default;
  // EnumAdapters(index); null stands for DXGI_ERROR_NOT_FOUND (no adapter at this index, the
  // enumeration ends).
  virtual std::unique_ptr<Adapter> adapter(std::uint32_t index) const = 0;
};

}  // namespace tessaro::platform::gpu
