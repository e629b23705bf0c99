/*
 * Turns a source key into a name that can be stored under, and checks whether a name could have
 * come out of that. Encoding and checking share keptAsItIs, so each key has one spelling and the
 * check can refuse the others.
 */
#include "engine/codec/frames/decoder_chunk_name.h"

#include <cstring>

namespace tessaro::audio_engine::codec {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::string_view kPrefix = "decoder-chunk-2-2s-";

// strchr also finds the terminating zero, so byte 0 is ruled out first; it becomes %00.
bool keptAsItIs(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         (byte != 0 && std::strchr("-_.!~*'()", byte) != nullptr);
}

// The value of an upper-case hexadecimal digit; -1 for any other character.
int hexValue(char digit) {
  const char* found = digit != 0 ? std::strchr(kHex, digit) : nullptr;
  return found != nullptr ? static_cast<int>(found - kHex) : -1;
}

}  // namespace

std::string percentEncoded(std::string_view bytes) {
  std::string encoded;
  encoded.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (keptAsItIs(byte)) {
      encoded += c;
    } else {
      encoded += '%';
      // The high digit comes first: a space, 0x20, becomes %20.
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

std::string decoderChunkName(std::string_view key) { return std::string(kPrefix) + percentEncoded(key); }

bool isDecoderChunkName(std::string_view name) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  for (std::size_t i = kPrefix.size(); i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (keptAsItIs(byte)) continue;
    // Both digits must lie inside the name, and lower-case ones are refused: %2f fails where %2F
    // passes.
    if (byte != '%' || i + 2 >= name.size() || hexValue(name[i + 1]) < 0 || hexValue(name[i + 2]) < 0) return false;
    // A byte that stays as it is is never encoded.
    if (keptAsItIs(static_cast<unsigned char>(hexValue(name[i + 1]) * 16 + hexValue(name[i + 2])))) return false;
    i += 2;
  }
  return true;
}

}  // namespace tessaro::audio_engine::codec
