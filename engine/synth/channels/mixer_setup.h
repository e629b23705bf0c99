#pragma once
// One channel of the desk: its chain of mixers and nodes, its control list and handler, and the
// notes started on it that have not ended.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/synth/channels/control_handler.h"
#include "engine/synth/channels/control_list.h"
#include "engine/synth/graph/synth_mixer.h"
#include "engine/synth/graph/synth_note.h"

namespace tessaro::audio_engine::synth {

class Engine;

class MixerSetup {
 public:
  // Sounding notes that the channel has room for from the start.
  static constexpr std::size_t kNoteRoom = 256;

  explicit MixerSetup(Engine& engine);
  virtual ~MixerSetup() = default;
  MixerSetup(const MixerSetup&) = delete;
  MixerSetup& operator=(const MixerSetup&) = delete;

  // At the start of every block.
  virtual void update(double time);
  // Appends a note started on the channel; frees nothing while the engine has a discard sink.
  void addNote(SynthNote* note);
  virtual void removeNote(SynthNote* note);
  // Empties the channel's control ring and finishes its notes.
  virtual void stopAll();

  Engine* engine;
  ControlList controlList;
  ControlHandler* controls = nullptr;
  SynthMixer* channelMixer = nullptr;
  SynthMixer* chainEnd = nullptr;
  SynthMixer* noteMixer = nullptr;  // null: notes go to channelMixer
  EffectShaderInfo* effectsNode = nullptr;
  EffectShaderInfo* mergeOutNode = nullptr;
  EffectShaderInfo* eqNode = nullptr;
  EffectShaderInfo* sidechainNode = nullptr;
  std::vector<SynthNote*> notes;

 private:
  // The notes that stopAll finishes, in a list made once.
  std::vector<SynthNote*> stopping_;
};

// The sound-effect channel: its noise note follows the "white-noise" control.
class MixerSetupSoundEffect : public MixerSetup {
 public:
  using MixerSetup::MixerSetup;
  void update(double time) override;
  void removeNote(SynthNote* note) override;
  void stopAll() override;
  SynthNote* startNoiseNote(double time);

  SynthNote* noiseNote = nullptr;
};

}  // namespace tessaro::audio_engine::synth
