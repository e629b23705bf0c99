// The chunk-map JSON reader on any JSON text; a map it accepts must be written as a text that reads
// back as the same map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "engine/cache/side_files/chunk_map_json.h"

namespace render = tessaro::audio_engine::render;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nlohmann::json value = nlohmann::json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  const auto map = render::chunkMapFromJson(value);
  if (!map) return 0;
  const auto again = render::chunkMapFromJson(nlohmann::json::parse(render::chunkMapText(*map, "source")));
  if (!again || !(*again == *map)) std::abort();
  return 0;
}
