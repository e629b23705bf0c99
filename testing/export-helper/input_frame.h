#pragma once
// How the stand-ins for the export helper read the session's frames from their standard input: two
// 32-bit lengths, then the frame's text and its payload.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::testing {

struct InputFrame {
  std::string text;
  std::vector<char> payload;
};

inline bool readAllInput(void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t count = ::read(0, bytes, size);
    if (count <= 0) return false;
    bytes += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

// The next frame, or none at the input's end.
inline std::optional<InputFrame> readInputFrame() {
  std::uint32_t lengths[2];
  if (!readAllInput(lengths, sizeof lengths)) return std::nullopt;
  InputFrame frame{std::string(lengths[0], '\0'), std::vector<char>(lengths[1])};
  if (!readAllInput(frame.text.data(), frame.text.size()) ||
      !readAllInput(frame.payload.data(), frame.payload.size())) {
    return std::nullopt;
  }
  return frame;
}

}  // namespace tessaro::testing
