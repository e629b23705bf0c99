/*
 * Builds a storage name from a source key by percent-encoding it bytewise, so "a b" ends in
 * "a%20b".
 */
#include "engine/codec/decoder_chunk_name.h"

#include <cstring>

namespace tessaro::audio_engine::codec {

std::string decoderChunkName(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr char kKept[] = "-_.!~*'()";
  std::string name = "decoder-chunk-2-2s-";
  name.reserve(name.size() + key.size() * 3);
  for (const char c : key) {
    // Unsigned, so that bytes from 0x80 up shift to a table index of 0 to 15.
    const auto byte = static_cast<unsigned char>(c);
    const bool letterOrDigit = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9');
    // strchr also matches the terminator, so a zero byte is excluded first and becomes %00.
    if (letterOrDigit || (byte != 0 && std::strchr(kKept, byte) != nullptr)) {
      name += c;
    } else {
      name += '%';
      name += kHex[byte >> 4];
      name += kHex[byte & 0x0F];
    }
  }
  return name;
}

}  // namespace tessaro::audio_engine::codec
