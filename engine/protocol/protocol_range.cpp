/*
 * Writes the two bounds as given, without checking that min is below max.
 */
#include "engine/protocol/protocol_range.h"

namespace tessaro::audio_engine::host {

nlohmann::json protocolRangeToJson(std::int32_t min, std::int32_t max) {
  return nlohmann::json{{"min", min}, {"max", max}};
}

}  // namespace tessaro::audio_engine::host
