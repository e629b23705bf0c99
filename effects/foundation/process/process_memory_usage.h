#pragma once
#include <cstdint>
#include <optional>

namespace tessaro {

// The private memory of a process in bytes (its anonymous resident memory plus what is swapped out);
// empty when the process cannot be read.
std::optional<std::uint64_t> processMemoryUsage(std::uint32_t processId);

}  // namespace tessaro
