/*
 * Finds a node's kind by exact match in a table indexed by the enum's values, so table and enum
 * must keep the same order.
 */
#include "engine/synth/graph/shader_kind.h"

namespace tessaro::audio_engine::synth {

ShaderKind shaderKindFromName(std::string_view name) {
  static constexpr std::string_view kNames[kShaderKindCount] = {
      "",   "playTrack", "metronome",     "noise",
      "#mixdown", "FT", "iFT", "EQ", "MERGE_OUT", "EQ-DELAY", "flanger-delay", "VOICE_OVER_SIDECHAIN", "VST",
  };
  for (int kind = 1; kind < kShaderKindCount; ++kind) {
    if (name == kNames[kind]) return static_cast<ShaderKind>(kind);
  }
  return kShaderCopy;
}

}  // namespace tessaro::audio_engine::synth
