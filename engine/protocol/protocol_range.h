#pragma once
// The range of protocol versions that one side of the conversation speaks.
#include <cstdint>

#include <nlohmann/json.hpp>

namespace tessaro::audio_engine::host {

struct ProtocolRange {
  std::int32_t min = 0;
  std::int32_t max = 0;
  bool operator==(const ProtocolRange&) const = default;
};

// {"max": max, "min": min}
nlohmann::json protocolRangeToJson(std::int32_t min, std::int32_t max);

}  // namespace tessaro::audio_engine::host
