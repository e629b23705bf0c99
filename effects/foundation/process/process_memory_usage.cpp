/*
 * Reads a process's status text from /proc and adds two of its lines into one byte count. The
 * parser takes plain text, so it needs no live process, and a helper matches one line's key and
 * reads its number. A missing RssAnon line gives no figure, while a missing VmSwap line counts as
 * zero.
 */
#include "effects/foundation/process/process_memory_usage.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace tessaro {
namespace {

// The kilobytes after a line's key, as in "RssAnon:\t   1234 kB"; none when no number follows.
std::optional<std::uint64_t> kilobytesAfter(std::string_view line, std::string_view key) {
  if (line.substr(0, key.size()) != key) return std::nullopt;
  line.remove_prefix(key.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
  // The bound keeps the caller's multiplication by 1024 from wrapping.
  if (error != std::errc() || end == line.data() || value > UINT64_MAX / 1024) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> memoryUsageOfStatus(std::string_view status) {
  std::optional<std::uint64_t> anonymous;
  std::uint64_t swapped = 0;
  while (!status.empty()) {
    const std::size_t end = status.find('\n');
    const std::string_view line = status.substr(0, end);
    // A last line without a newline takes the whole rest, which empties the view and ends the
    // loop.
    status.remove_prefix(end == std::string_view::npos ? status.size() : end + 1);
    if (const std::optional<std::uint64_t> value = kilobytesAfter(line, "RssAnon:")) {
      anonymous = *value * 1024;
    } else if (const std::optional<std::uint64_t> value = kilobytesAfter(line, "VmSwap:")) {
      swapped = *value * 1024;
    }
  }
  // For 1234 kB and 10 kB the sum is 1263616 + 10240 = 1273856. Testing by subtraction keeps the
  // check itself from overflowing.
  if (!anonymous || *anonymous > UINT64_MAX - swapped) return std::nullopt;
  return *anonymous + swapped;
}

std::optional<std::uint64_t> processMemoryUsage(std::uint32_t processId) {
  std::ifstream file("/proc/" + std::to_string(processId) + "/status", std::ios::binary);
  if (!file) return std::nullopt;
  // Read until the end, because files in /proc report a size of zero.
  const std::string status{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return memoryUsageOfStatus(status);
}

}  // namespace tessaro
