#pragma once
// The track metadata that a play event needs.
#include <cstdint>
#include <string>

namespace beatport {

struct PlayEventData {
  bool valid = false;
  std::uint64_t trackId = 0;
  std::string streamQuality;
  std::uint64_t lengthMs = 0;
};

}  // namespace beatport
