#pragma once
// The out-of-process plug-in host as the effects library reports it.
#include <cstdint>

namespace tessaro::audio_engine::effects {

struct PluginHostStatus {
  std::uint32_t state = 0;  // 0 stopped, 1 running, 2 recovering, 3 bypassed, 4 idle
  std::uint32_t epoch = 0;
  std::uint32_t pid = 0;
  std::uint32_t crashes = 0;
  std::uint64_t offlineDryBlocks = 0;
};

// "stopped", "running", "recovering", "bypassed", "idle"; "stopped" for any other value.
const char* pluginHostStateName(std::uint32_t state);

}  // namespace tessaro::audio_engine::effects
