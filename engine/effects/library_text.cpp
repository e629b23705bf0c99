#include "engine/effects/library_text.h"

namespace tessaro::audio_engine::effects {

std::optional<nlohmann::json> parseLibraryText(std::string_view text) {
  if (text.size() > kLibraryTextBytes) return std::nullopt;
  bool tooDeep = false;
  // The parser calls back with the depth of every value it starts; a refused value stops nothing by
  // itself, so the flag decides.
  auto bound = [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kLibraryTextDepth) tooDeep = true;
    return !tooDeep;
  };
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), bound, false);
  if (tooDeep || value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace tessaro::audio_engine::effects
