/*
 * Copies the low byte of each UTF-16 unit up to the first zero; 0x0142 becomes 0x42.
 */
#include "platform/gpu/adapter.h"

namespace tessaro::platform::gpu {

std::string narrowDescription(const std::u16string& description) {
  std::string narrow;
  narrow.reserve(description.size());
  for (char16_t unit : description) {
    if (unit == 0) break;
    narrow.push_back(static_cast<char>(unit & 0xff));
  }
  return narrow;
}

}  // namespace tessaro::platform::gpu
