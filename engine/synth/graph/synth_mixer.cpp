#include "engine/synth/graph/synth_mixer.h"

#include <atomic>
#include <utility>

namespace tessaro::audio_engine::synth {

namespace {

// Process-wide: a live play and an export build graphs on two threads.
std::atomic<std::uint64_t> mixerGeneration{0};

}  // namespace

SynthMixer::SynthMixer(SynthMixer* parent, const std::string& name)
    : SynthBaseEntry(parent), generation(mixerGeneration.fetch_add(1, std::memory_order_relaxed) + 1) {
  if (!name.empty()) input = std::make_unique<InputShaderInfo>(this, name, ShaderParams{});
}

EffectShaderInfo* SynthMixer::addEffect(const std::string& name, ShaderParams params) {
  effects.push_back(std::make_unique<EffectShaderInfo>(this, name, std::move(params)));
  return effects.back().get();
}

}  // namespace tessaro::audio_engine::synth
