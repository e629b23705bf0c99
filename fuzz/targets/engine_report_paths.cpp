// Path scrubbing of report texts: finding, hashing, classifying and shaping on any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/core/reports/path_scrubbing.h"

namespace reports = tessaro::audio_engine::reports;

namespace {

bool knownPlace(const std::string& place) {
  for (const char* known : {"volumes", "other", "home", "desktop", "documents", "downloads", "music", "music-library",
                            "icloud", "cloudstorage:dropbox", "cloudstorage:googledrive", "cloudstorage:onedrive",
                            "cloudstorage:box", "cloudstorage:other"}) {
    if (place == known) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bool anyPath = false;
  for (std::size_t i = 0; i < size; ++i) {
    if (!reports::pathStartsAt(text, i)) continue;
    anyPath = true;
    const std::size_t end = reports::pathEnd(text, i);
    if (end <= i || end > size) std::abort();  // a path holds at least its first byte
  }
  const std::string scrubbed = reports::scrubText(text);
  const auto place = reports::fileWhere(text);
  // A text is changed exactly when it names a path, and then its first path has a place.
  if (place.has_value() != anyPath || (scrubbed != text) != anyPath) std::abort();
  if (place && !knownPlace(*place)) std::abort();
  const std::string shape = reports::fingerprintText(text);
  if (shape.size() > size * 8 + 8) std::abort();
  return 0;
}
