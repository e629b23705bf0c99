// The effects C entry table as the plug-in host program exports it, through its dynamic symbol list.
#include <cstdint>

#include "effects/capi/full_c_abi.h"

extern "C" {

__attribute__((visibility("default"))) const TsoIeFullAbi* tsoIeGetFullAbi() {
  return tessaro::capi::fullAbi(tessaro::capi::Carrier::PluginHostProgram);
}

__attribute__((visibility("default"))) std::uint32_t tsoIeGetFullAbiSize() { return tessaro::capi::kFullAbiSize; }
}
