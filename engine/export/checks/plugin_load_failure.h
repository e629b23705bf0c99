#pragma once
// A plug-in of the project that did not load into a lane, and a multi-effect that did not.
#include <cstdint>
#include <string>

namespace tessaro::audio_engine::exporter {

struct PluginLoadFailure {
  std::int32_t lane = 0;
  std::string pluginId;
  std::string error;
};

struct MultiEffectFailure {
  std::int32_t lane = 0;
  std::string name;
  std::string error;
};

}  // namespace tessaro::audio_engine::exporter
