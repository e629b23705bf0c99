#pragma once
// The description of one shader node: its name and kind, its parameters, the state its shader
// function made, and the block index of its last run (with a snapshot of it, and of its state's
// last block, taken before each pass so that readers see it as it was before the pass).
#include <cstdint>
#include <memory>
#include <string>

#include "engine/synth/graph/shader_kind.h"
#include "engine/synth/graph/shader_params.h"
#include "engine/synth/graph/shader_state.h"

namespace tessaro::audio_engine::synth {

class ControlHandler;
class SynthMixer;
class SynthNote;

class SynthShaderInfo {
 public:
  SynthShaderInfo(SynthMixer* mixer, std::string name, ShaderParams params);
  virtual ~SynthShaderInfo() = default;
  SynthShaderInfo(const SynthShaderInfo&) = delete;
  SynthShaderInfo& operator=(const SynthShaderInfo&) = delete;

  // The node's own controls when it has them, else the note's.
  ControlHandler* controlsFor(const SynthNote& note) const;

  SynthMixer* mixer;  // null for the engine's mix-down description
  std::string name;
  ShaderKind kind;
  ShaderParams params;
  std::unique_ptr<ShaderState> state;
  std::int64_t lastBlock = -1;
  std::int64_t snapshotLastBlock = -1;
  ShaderState* snapshotState = nullptr;
  std::int64_t snapshotStateBlock = -1;
};

// A mixer's input node (named after the mixer).
class InputShaderInfo : public SynthShaderInfo {
 public:
  using SynthShaderInfo::SynthShaderInfo;
};

class EffectShaderInfo : public SynthShaderInfo {
 public:
  using SynthShaderInfo::SynthShaderInfo;
  // Set until the planner first reads the lookback.
  std::uint8_t lookbackUnknown = 1;
};

// The engine's one "#mixdown" description, which has no mixer.
class MixDownShaderInfo : public SynthShaderInfo {
 public:
  MixDownShaderInfo() : SynthShaderInfo(nullptr, "#mixdown", ShaderParams{}) {}
};

}  // namespace tessaro::audio_engine::synth
