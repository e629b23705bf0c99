#pragma once
// One message of the export helper conversation, the same in both directions: a little-endian u32
// JSON length L, a little-endian u32 payload length P (a multiple of 4), the JSON text (UTF-8) and
// P / 4 single-precision floats.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::audio_engine::host {

struct HelperFrame {
  static constexpr std::size_t kHeaderBytes = 8;

  std::string json;
  std::vector<float> samples;
};

// The frame's bytes, header first. Throws std::length_error "a frame over 4 GB" when the JSON is
// longer than 4294967295 bytes or the payload would reach 2^32 bytes.
std::vector<std::byte> encodeHelperFrame(std::string_view json, std::span<const float> samples);

}  // namespace tessaro::audio_engine::host
