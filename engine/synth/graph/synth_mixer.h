#pragma once
// A mixer: an input node (made from the mixer's name, when it has one) and effect nodes in
// processing order, applied to every chain that passes through it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/synth/graph/synth_base_entry.h"
#include "engine/synth/graph/synth_shader_info.h"

namespace tessaro::audio_engine::synth {

class SynthMixer : public SynthBaseEntry {
 public:
  SynthMixer(SynthMixer* parent, const std::string& name);

  // Appends a node; the mixer keeps it.
  EffectShaderInfo* addEffect(const std::string& name, ShaderParams params);

  std::unique_ptr<InputShaderInfo> input;
  std::vector<std::unique_ptr<EffectShaderInfo>> effects;
  std::uint64_t generation;
};

}  // namespace tessaro::audio_engine::synth
