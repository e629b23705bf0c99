/*
 * Builds a node's description and picks the controls it reads.
 */
#include "engine/synth/graph/synth_shader_info.h"

#include <utility>

#include "engine/synth/graph/synth_note.h"

namespace tessaro::audio_engine::synth {

// The kind is looked up from the member, because the parameter is already moved from; name must
// stay declared before kind.
SynthShaderInfo::SynthShaderInfo(SynthMixer* mixer, std::string name, ShaderParams params)
    : mixer(mixer), name(std::move(name)), kind(shaderKindFromName(this->name)), params(std::move(params)) {}

ControlHandler* SynthShaderInfo::controlsFor(const SynthNote& note) const {
  return params.controls != nullptr ? params.controls : note.controls;
}

}  // namespace tessaro::audio_engine::synth
