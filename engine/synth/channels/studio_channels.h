#pragma once
// The mixing desk built once on an engine: a master channel, the track channels 0 to n - 1, a
// sound-effect channel, one extra track channel and a metronome channel, each a small chain of
// mixers and nodes with its own control handler. Notes are started on a channel; its controls
// are muted, overridden, released and fed here. It hooks itself into the engine's block-begin,
// block-end and note-ended hooks and detaches them when it goes. Used from the thread that drives
// the controller; the nodes read the handlers while the engine renders.
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/synth/channels/channel_reports.h"
#include "engine/synth/channels/mixer_setup.h"
#include "engine/synth/channels/replaced_controls.h"
#include "engine/synth/channels/studio_channels_options.h"

namespace tessaro::audio_engine::schedule {
struct LaneStep;
}

namespace tessaro::audio_engine::synth {

class StudioChannels {
 public:
  StudioChannels(Engine& engine, const StudioChannelsOptions& options);
  ~StudioChannels();
  StudioChannels(const StudioChannels&) = delete;
  StudioChannels& operator=(const StudioChannels&) = delete;

  MixerSetup* mixerFor(std::int32_t channel) const;
  // Starts a note on the record's channel; a release time above 0 releases it at once with the
  // tail. Throws std::runtime_error "StudioChannels.addNote: no mixer for channel N".
  SynthNote* addNote(double time, const NoteRecord& record, double releaseAt, double tail);
  // One channel's notes (nothing without a set-up); negative: every channel, then the engine.
  void stopChannel(std::int32_t channel);
  void clearChannelState();
  void muteChannel(std::int32_t channel, bool muted);
  void overrideControl(std::int32_t channel, std::uint32_t control, ControlOverride value);
  void releaseOverride(std::int32_t channel, std::uint32_t control);
  // A lane step's control updates, for the channel of its update lane.
  void handleReceivedControlUpdates(const schedule::LaneStep& update);
  // Gives every channel the list; what they held comes back, to be freed where the caller chooses.
  ReplacedControls setControls(const std::vector<ControlListEntry>& entries);
  ReplacedControls setControlsAndLimiter(const std::vector<ControlListEntry>& entries);
  void linkChannels(std::int32_t count);

  void blockReport(BlockReport& out) const;
  void masterReport(MasterReport& out, std::int64_t blockIndex, double time) const;
  void channelReport(ChannelReport& out, std::int32_t channel, std::int64_t blockIndex, double time) const;
  // The master's peaks and limiter gains of the last rendered block, as masterReport gives them; allocates
  // nothing, so the render thread can read it after every block.
  std::array<double, 4> masterLevels() const;
  // A track channel's levels of the last rendered block, as channelReport gives them: the louder side
  // of its merge peak and its compressor's two gains. False without a mixer for the channel. Allocates
  // nothing, as masterLevels.
  struct ChannelLevels {
    float peak = 0.0f;
    double compressorReductionGain = 0.0;
    double compressorOutputGain = 0.0;
  };
  bool channelLevels(std::int32_t channel, ChannelLevels& out) const;
  // visit(control, value) for the controls of the last rendered block that channelReport lists, then for
  // the overrides that hold a value; nothing without a mixer for the channel. Allocates nothing.
  template <typename Visit>
  void forEachControlValue(std::int32_t channel, Visit&& visit) const {
    const ControlHandler* controls = controlsOf(channel);
    if (controls == nullptr) return;
    controls->forEachControlAt(lastBlockTime(), visit);
    controls->forEachOverride(visit);
  }
  std::int32_t masterChannel() const { return options.masterChannel; }

  const std::vector<std::int32_t>& order() const { return channelOrder; }
  MixerSetup* masterSetup() const { return master; }
  MixerSetup* metronomeSetup() const { return metronome; }
  EffectShaderInfo* masterEffects() const { return masterEffectsNode; }
  std::int32_t trackChannels() const { return channelCount; }

 private:
  std::array<double, 4> masterLevelsOf(std::int64_t blockIndex) const;
  // The channel's control handler (the master's for the master channel), or null.
  const ControlHandler* controlsOf(std::int32_t channel) const;
  double lastBlockTime() const;
  MixerSetup& makeTrackSetup(std::int32_t channel);
  MixerSetup& makeSoundEffectSetup(std::int32_t channel);
  void registerSetup(std::int32_t channel, std::unique_ptr<MixerSetup> setup);
  SynthMixer* mixer(SynthMixer* parent, const std::string& name);
  ControlHandler* handler(std::int32_t channel, bool soundEffect = false);
  MixerSetup& setupOrThrow(std::int32_t channel, const char* operation) const;
  void onBlockBegin(double time);
  void onBlockEnd(double time);
  void onNoteEnded(SynthNote& note);
  void writeControlTaps(double time);

  Engine& engine;
  StudioChannelsOptions options;
  std::unordered_map<std::int32_t, std::unique_ptr<MixerSetup>> setups;
  std::vector<std::int32_t> channelOrder;
  MixerSetup* master = nullptr;
  MixerSetup* metronome = nullptr;
  std::int32_t channelCount = 0;
  EffectShaderInfo* masterEffectsNode = nullptr;
  std::vector<std::unique_ptr<ControlHandler>> handlers;
  std::vector<std::unique_ptr<SynthMixer>> mixers;
};

}  // namespace tessaro::audio_engine::synth
