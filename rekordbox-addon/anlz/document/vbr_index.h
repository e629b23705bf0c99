#pragma once
#include <cstdint>
#include <vector>

namespace tessaro::exporter::rekordbox {

// Body of a "PVBR" section.
struct VbrIndex {
  std::uint32_t unknown = 0;
  std::vector<std::uint32_t> index;
};

}  // namespace tessaro::exporter::rekordbox
