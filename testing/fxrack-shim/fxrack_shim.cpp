// A stand-in effects library for the engine's loader tests: it loads the real libfxrack_c.so and
// exports a copy of its entry table with the version, length and entries that the test sets, so
// that older and broken libraries can be tried against real entries. Built three times: with both
// exports, without the size export, and without the table export.
#include <dlfcn.h>

#include <cstdint>

#include "effects/capi/tso_ie_full_abi.h"

#define TSO_SHIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

TsoIeFullAbi shimTable{};
std::uint32_t shimLength = 0;
bool nullTable = false;

}  // namespace

// Points the shim at the real library and sets what its exports answer; false when the real
// library does not load. Cleared entries are slot numbers.
TSO_SHIM_EXPORT bool tsoShimConfigure(const char* realLibrary, std::uint32_t version, std::uint32_t length,
                                      const std::int32_t* cleared, std::int32_t clearedCount, bool answerNull) {
  void* handle = ::dlopen(realLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  auto getAbi = reinterpret_cast<const TsoIeFullAbi* (*)()>(::dlsym(handle, "tsoIeGetFullAbi"));
  if (getAbi == nullptr) return false;
  shimTable = *getAbi();
  shimTable.version = version;
  for (std::int32_t index = 0; index < clearedCount; ++index) {
    if (cleared[index] >= 0 && cleared[index] < TSO_IE_FULL_ENTRY_COUNT) shimTable.entries[cleared[index]] = nullptr;
  }
  shimLength = length;
  nullTable = answerNull;
  return true;
}

#ifndef TSO_SHIM_WITHOUT_TABLE
TSO_SHIM_EXPORT const TsoIeFullAbi* tsoIeGetFullAbi() { return nullTable ? nullptr : &shimTable; }
#endif

#ifndef TSO_SHIM_WITHOUT_SIZE
TSO_SHIM_EXPORT std::uint32_t tsoIeGetFullAbiSize() { return shimLength; }
#endif
