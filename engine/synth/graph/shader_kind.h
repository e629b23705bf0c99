#pragma once
// The kinds of shader node, found from a node's exact name; any other name is `copy`, whose pass
// copies its input line into its output line.
#include <cstdint>
#include <string_view>

namespace tessaro::audio_engine::synth {

enum ShaderKind : std::int32_t {
  kShaderCopy = 0,
  kShaderPlayTrack = 1,
  kShaderMetronome = 2,
  kShaderNoise = 3,
  kShaderMixdown = 4,
  kShaderFft = 5,
  kShaderIfft = 6,
  kShaderEq = 7,
  kShaderMergeOut = 8,
  kShaderEqDelay = 9,
  kShaderFlangerDelay = 10,
  kShaderVoiceOverSidechain = 11,
  kShaderVst = 12,
};
inline constexpr int kShaderKindCount = 13;

ShaderKind shaderKindFromName(std::string_view name);

}  // namespace tessaro::audio_engine::synth
