#pragma once
// The fragment templates into which preset shader code goes: what preset code may rely on (ret,
// uv, uv_orig, rad, ang, hue_shader in the composite pass, the uniforms and the q1 ... q32 macros).
#include <array>
#include <string>
#include <string_view>

namespace tessaro::audio_engine::video::bc {

const std::string& warpFragmentTemplate();
const std::string& compFragmentTemplate();

struct SamplerUnit {
  std::string_view name;
  bool volume;  // sampler3D
  int unit;
};
// The built-in samplers of both templates, in declaration order, with the texture unit the passes
// bind; user samplers take units 15, 16, ... in list order.
const std::array<SamplerUnit, 15>& builtInSamplers();
constexpr int kFirstUserSamplerUnit = 15;

}  // namespace tessaro::audio_engine::video::bc
