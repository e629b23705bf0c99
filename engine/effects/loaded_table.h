#pragma once
// The effects library's entry table as the loader found it: the table and the length in bytes that
// every later call trusts. When ok is false the other two fields mean nothing.
#include <cstdint>

#include "effects/capi/tso_ie_full_abi.h"

namespace tessaro::audio_engine::effects {

struct LoadedTable {
  const TsoIeFullAbi* table = nullptr;
  std::uint64_t length = 0;
  bool ok = false;
};

}  // namespace tessaro::audio_engine::effects
