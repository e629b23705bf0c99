// Stem segment files of older caches: the legacy container's header, table and encoded stems.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/stems/legacy_container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro::audio_engine::stems;
  const std::span<const std::uint8_t> bytes(data, size);
  for (std::int32_t stem = 0; stem < 4; ++stem) {
    const auto planes = readLegacyContainer(bytes, stem);
    if (!planes) continue;
    // Both channels exactly the header's frame count, which is at most one segment.
    if (planes->left.size() != planes->right.size() || planes->left.empty() ||
        planes->left.size() > kLegacyMaxFrames) {
      std::abort();
    }
  }
  return 0;
}
