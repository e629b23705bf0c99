// Multi-effect preset file names as the engine matches them: the bytes up to the first NUL are the
// category folder's name, the rest the file's. A canonical name holds no ASCII capital, no blank at
// either end of what follows the "djm_" prefix, and is its own canonical name in any category but
// "DJM Effects".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/export/effects/multi_effect_presets.h"
#include "fuzz/support/promise_check.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view category = split == std::string_view::npos ? std::string_view() : input.substr(0, split);
  const std::string_view file = split == std::string_view::npos ? input : input.substr(split + 1);
  using tessaro::audio_engine::exporter::canonicalPresetName;
  const std::string name = canonicalPresetName(file, category);
  for (char c : name) require(!(c >= 'A' && c <= 'Z'));
  const bool djm = category == "DJM Effects";
  const std::string_view rest = djm ? std::string_view(name).substr(4) : std::string_view(name);
  require(!djm || name.compare(0, 4, "djm_") == 0);
  require(rest.empty() || (!isBlank(rest.front()) && !isBlank(rest.back())) || djm);
  if (!djm) require(canonicalPresetName(name, category) == name);
  return 0;
}
