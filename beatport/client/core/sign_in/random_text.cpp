/*
 * Builds identifiers, numbers and text on randomBytes, whose exception passes through the other
 * functions unchanged. Where a draw is reduced to a smaller range, values that would favour some
 * results are thrown away and drawn again.
 */
#include "beatport/client/core/sign_in/random_text.h"

#include <openssl/rand.h>

#include <limits>
#include <stdexcept>

namespace beatport {

void randomBytes(void* out, std::size_t count) {
  if (count == 0) return;
  // RAND_bytes takes an int, so a larger count is refused before the cast could change it.
  if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(count)) != 1) {
    throw std::runtime_error("The system's random generator failed.");
  }
}

std::string randomUuid() {
  unsigned char bytes[16];
  randomBytes(bytes, sizeof bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0F]);
  }
  return text;
}

std::uint32_t randomBetween(std::uint32_t low, std::uint32_t high) {
  // Needs low <= high. The 64-bit type lets the full range have a span of 2^32 instead of wrapping
  // to 0.
  const std::uint64_t span = static_cast<std::uint64_t>(high) - low + 1;
  // Rejection keeps the draw uniform.
  const std::uint64_t limit = (std::uint64_t{1} << 32) - ((std::uint64_t{1} << 32) % span);
  while (true) {
    std::uint32_t value = 0;
    randomBytes(&value, sizeof value);
    if (value < limit) return static_cast<std::uint32_t>(low + value % span);
  }
}

std::string randomText(std::size_t length, const std::string& alphabet) {
  std::string text;
  text.reserve(length);
  const std::size_t size = alphabet.size();
  // The alphabet must hold 1 to 256 characters. With 66 of them the limit is 198: bytes 198 to 255
  // are skipped, and each character answers to exactly three byte values.
  const std::size_t limit = 256 - (256 % size);
  unsigned char buffer[64];
  while (text.size() < length) {
    randomBytes(buffer, sizeof buffer);
    for (const unsigned char byte : buffer) {
      if (byte >= limit) continue;
      text.push_back(alphabet[byte % size]);
      if (text.size() == length) break;
    }
  }
  return text;
}

}  // namespace beatport
