/*
 * Turns chunk maps into JSON and back. Writing builds one object and dumps it compactly. Reading
 * checks the version, the sample count and the chunks array first, then converts each number with
 * a clamping cast and checks the finished map as a whole. A missing or unusable number reads as 0,
 * and the checks decide whether a 0 is acceptable, so the conversions must not be used without
 * them.
 */
#include "engine/cache/side_files/chunk_map_json.h"

#include <algorithm>
#include <limits>

namespace tessaro::audio_engine::render {
namespace {

// A member given as a number, or as an object whose "$v" is one.
const nlohmann::json* numberMember(const nlohmann::json& object, const char* member) {
  const auto found = object.find(member);
  if (found == object.end()) return nullptr;
  if (found->is_number()) return &*found;
  if (found->is_object()) {
    const auto wrapped = found->find("$v");
    if (wrapped != found->end() && wrapped->is_number()) return &*wrapped;
  }
  return nullptr;
}

// The number truncated towards zero, held to the type's range (NaN gives 0), so that no value in a
// file can make the conversion undefined.
template <typename Integer>
Integer truncated(double value) {
  if (!(value == value)) return 0;
  constexpr double low = static_cast<double>(std::numeric_limits<Integer>::min());
  // For a 64-bit integer this rounds up to 2^63, one more than the type holds. The comparison with
  // >= below therefore catches 2^63 itself, whose cast would be undefined.
  constexpr double high = static_cast<double>(std::numeric_limits<Integer>::max());
  if (value <= low) return std::numeric_limits<Integer>::min();
  if (value >= high) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(value);
}

}  // namespace

nlohmann::json chunkMapToJson(const codec::ChunkMap& map, const std::string& name) {
  // The number runs from 0 in map order. The reader ignores it, as it does the members written as
  // a constant 0, the key and the total.
  nlohmann::json chunks = nlohmann::json::array();
  std::uint64_t number = 0;
  for (const codec::ChunkMap::Chunk& chunk : map.chunks) {
    chunks.push_back({{"endOffset", chunk.endOffset},
                      {"endSampleLength", 0},
                      {"lastPts", chunk.lastPts},
                      {"nr", number++},
                      {"sampleLength", chunk.sampleLength},
                      {"sampleOffsetFromStart", 0},
                      {"startOffset", chunk.startOffset},
                      {"startPts", chunk.startPts},
                      {"startSampleLength", 0}});
  }
  // The reader refuses versions below 2, so this value and its check must change together.
  return {{"chunkVersion", 2},
          {"chunks", std::move(chunks)},
          {"key", name},
          {"originalSampleCount", map.originalSampleCount},
          {"sampleRate", map.sampleRate},
          {"totalChunks", static_cast<std::uint64_t>(map.chunks.size())}};
}

std::string chunkMapText(const codec::ChunkMap& map, const std::string& name) {
  // The JSON library keeps members sorted, which puts "chunkVersion" first; the source index
  // recognises its own files by that beginning. Bytes of the name that are not valid UTF-8 are
  // replaced instead of making the dump throw.
  return chunkMapToJson(map, name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

double jsonNumber(const nlohmann::json& object, const char* member) {
  if (!object.is_object()) return 0;
  const nlohmann::json* number = numberMember(object, member);
  return number != nullptr ? number->get<double>() : 0;
}

const nlohmann::json* findChunksArray(const nlohmann::json& value) {
  if (!value.is_object()) return nullptr;
  const auto chunks = value.find("chunks");
  if (chunks == value.end()) return nullptr;
  if (chunks->is_array()) return &*chunks;
  if (chunks->is_object()) {
    // "array" is tried before "$v", so it wins when both hold arrays.
    for (const char* member : {"array", "$v"}) {
      const auto inner = chunks->find(member);
      if (inner != chunks->end() && inner->is_array()) return &*inner;
    }
  }
  return nullptr;
}

bool chunksAreWellFormed(const codec::ChunkMap& map) noexcept {
  // A map without chunks passes, so callers that need at least one must test for that themselves,
  // as the JSON reader does.
  return std::all_of(map.chunks.begin(), map.chunks.end(), [](const codec::ChunkMap::Chunk& chunk) {
    return chunk.startOffset >= 0 && chunk.endOffset >= 1 && chunk.sampleLength > 0;
  });
}

std::optional<codec::ChunkMap> chunkMapFromJson(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const nlohmann::json* version = numberMember(value, "chunkVersion");
  // Compared before any truncation, so 1.9 is refused while 2 and anything higher is taken.
  if (version == nullptr || version->get<double>() < 2) return std::nullopt;
  // Held as a whole number, which must stay positive, so that the map reads back as it was taken.
  const nlohmann::json* original = numberMember(value, "originalSampleCount");
  // Tested after truncation: 0.5 would be held as 0 and is refused, while 1.9 is held as 1 and
  // accepted.
  if (original == nullptr || truncated<std::int64_t>(original->get<double>()) <= 0) return std::nullopt;
  const nlohmann::json* chunks = findChunksArray(value);
  if (chunks == nullptr || chunks->empty()) return std::nullopt;

  codec::ChunkMap map;
  const std::int32_t rate = truncated<std::int32_t>(jsonNumber(value, "sampleRate"));
  // A missing, zero or negative rate falls back to 44100 instead of refusing the map.
  map.sampleRate = rate > 0 ? rate : 44100;
  map.originalSampleCount = truncated<std::int64_t>(jsonNumber(value, "originalSampleCount"));
  map.chunks.reserve(chunks->size());
  // An element that is not an object gives 0 for every field. Its sample length of 0 then fails
  // the check after the loop, so one bad element refuses the whole map.
  for (const nlohmann::json& element : *chunks) {
    codec::ChunkMap::Chunk chunk;
    chunk.startOffset = truncated<std::int32_t>(jsonNumber(element, "startOffset"));
    chunk.endOffset = truncated<std::int32_t>(jsonNumber(element, "endOffset"));
    chunk.sampleLength = truncated<std::int64_t>(jsonNumber(element, "sampleLength"));
    chunk.startPts = truncated<std::int64_t>(jsonNumber(element, "startPts"));
    chunk.lastPts = truncated<std::int64_t>(jsonNumber(element, "lastPts"));
    map.chunks.push_back(chunk);
  }
  // Maps come from files and from the application: one whose chunks cannot index a frame table is
  // refused here, before anything reads with it.
  if (!chunksAreWellFormed(map)) return std::nullopt;
  return map;
}

}  // namespace tessaro::audio_engine::render
