#pragma once
#include <cstdint>
#include <vector>

namespace tessaro::exporter::rekordbox {

// A growable byte string, as sections and files carry them.
using Bytes = std::vector<std::uint8_t>;

}  // namespace tessaro::exporter::rekordbox
