#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaro {

// The private memory of a process in bytes (its anonymous resident memory plus what is swapped out);
// empty when the process cannot be read.
std::optional<std::uint64_t> processMemoryUsage(std::uint32_t processId);
// The same figure out of the text of a "/proc/<pid>/status" file: its "RssAnon:" and "VmSwap:" lines
// in kilobytes. Read as bytes, not through JUCE: the kernel writes the process's name into the file as
// it was given, UTF-8 or not.
std::optional<std::uint64_t> memoryUsageOfStatus(std::string_view status);

}  // namespace tessaro
