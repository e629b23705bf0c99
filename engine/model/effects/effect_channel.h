#pragma once
// A lane on which a project effect runs, with the instance and its saved state.
#include <cstdint>
#include <string>

namespace tessaro::audio_engine::model {

struct EffectChannel {
  std::int32_t channelNr = 0;
  std::string instanceId;
  std::string state;

  bool operator==(const EffectChannel&) const = default;
};

}  // namespace tessaro::audio_engine::model
