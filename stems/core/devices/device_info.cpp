/*
 * Rates a device for the automatic choice from its name, memory and availability. The discreteness
 * verdict feeds the score, and both work on a lower-cased copy of the name.
 */
#include "stems/core/devices/device_info.h"

#include <algorithm>
#include <cctype>

namespace tessaro::core {
namespace {

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

constexpr std::int64_t kGiB = 1073741824;

}  // namespace

bool DeviceInfo::isDiscreteGpu() const {
  const std::string lower = lowerCase(name);
  if (contains(lower, "intel") && (contains(lower, "uhd") || contains(lower, "iris") || contains(lower, "hd graphics"))) {
    return false;
  }
  if (contains(lower, "amd") && contains(lower, "radeon graphics")) return false;
  // A known size below 2 GiB outweighs the family names tested next; 0 and -1 count as unknown and
  // go on.
  if (memoryTotal >= 1 && memoryTotal <= 2147483647) return false;
  for (const char* family : {"geforce", "quadro", "tesla", "titan", "radeon rx", "radeon pro", "arc a"}) {
    if (contains(lower, family)) return true;
  }
  return memoryTotal >= 4294967296LL;
}

// An available "NVIDIA GeForce RTX 3080" with 10 GiB scores 100 + 10 + 50 + 30 = 190.
std::int32_t DeviceInfo::autoScore() const {
  const std::string lower = lowerCase(name);
  std::int32_t score = isAvailable ? 100 : 0;
  if (memoryTotal > 0) score += static_cast<std::int32_t>(memoryTotal / kGiB);
  if (isDiscreteGpu()) score += 50;
  if (contains(lower, "nvidia")) {
    score += 30;
  } else if (contains(lower, "amd") || contains(lower, "radeon")) {
    score += 20;
  } else if (contains(lower, "intel")) {
    score += 10;
  }
  // "GTX 1060" loses ten points, "GTX 1660" does not.
  if (contains(lower, "gtx") && !contains(lower, "16")) score -= 10;
  return score;
}

}  // namespace tessaro::core
