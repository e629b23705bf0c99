#pragma once
// A plug-in operation of a plugin message, applied to the live effects host: on the render thread
// under the lane gate while a play runs, else on the message thread.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/synth/effects/effects_host_records.h"

namespace tessaro::audio_engine::engine {

// One parameter entry of a plugin message.
struct PluginParameterEntry {
  std::string parameterId;
  std::string parameterName;
  double value = 0.0;
};

// What the session passes: kind 0 sets parameters, 1 enables or bypasses a plug-in, 2 sets the
// Loopcloud volume (no lane).
struct PluginOpRequest {
  std::int32_t kind = 0;
  std::int32_t lane = 0;
  std::vector<PluginParameterEntry> parameters;
  std::string pluginId;
  bool enabled = false;
  float volume = 0.0f;
};

namespace detail {

struct PluginOp {
  enum Kind : std::int32_t { kSetParameters = 0, kEnableProcessing = 1, kLoopcloudVolume = 2 };
  std::int32_t kind = 0;
  std::int32_t lane = 0;
  std::vector<synth::ParameterChange> parameters;
  std::string pluginId;
  bool enabled = false;
  float volume = 0.0f;
};

}  // namespace detail
}  // namespace tessaro::audio_engine::engine
