/*
 * Builds the desk's mixer tree and channel setups, hooks them into the engine's block cycle, and
 * routes notes, control updates and player commands to the right channel. At each block's start
 * the handlers learn the block's slot and the setups update; at its end old slots are dropped and
 * traced values written. Notes enter through addNote and leave through the engine's noteEnded
 * hook. The report methods read what the nodes stored during the last finished block, so they
 * belong between blocks.
 */
#include "engine/synth/channels/studio_channels.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/core/trace/json_members.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/schedule/beats/lane_step.h"
#include "engine/synth/engine.h"
#include "engine/synth/shaders/merge_tracker.h"
#include "engine/synth/shaders/vst_tracker.h"

namespace tessaro::audio_engine::synth {
namespace {

// Replaces NaN alone; an infinity passes through unchanged.
double finiteOrZero(double value) { return std::isnan(value) ? 0.0 : value; }

// What a track channel's nodes hold of that block: its merge peaks and its compressor's two gains.
struct MixerLevels {
  float peakLeft = 0.0f;
  float peakRight = 0.0f;
  double compressorReductionGain = 0.0;
  double compressorOutputGain = 0.0;
};

// Reads peaks and gains out of the nodes' state. A node whose lastBlock differs did not run in the
// block asked for, so its state is stale and the levels stay 0. They also stay 0 when the node is
// absent or its state has another type.
MixerLevels mixerLevels(const MixerSetup& setup, std::int64_t blockIndex) {
  MixerLevels levels;
  if (setup.mergeOutNode != nullptr && setup.mergeOutNode->lastBlock == blockIndex) {
    if (const auto* merge = dynamic_cast<const MergeTracker*>(setup.mergeOutNode->state.get())) {
      levels.peakLeft = std::isnan(merge->peakLeft) ? 0.0f : merge->peakLeft;
      levels.peakRight = std::isnan(merge->peakRight) ? 0.0f : merge->peakRight;
    }
  }
  if (setup.effectsNode != nullptr && setup.effectsNode->lastBlock == blockIndex) {
    if (const auto* lane = dynamic_cast<const VSTTracker*>(setup.effectsNode->state.get())) {
      levels.compressorReductionGain = finiteOrZero(lane->trackCompressorReductionGain);
      levels.compressorOutputGain = finiteOrZero(lane->trackCompressorOutputGain);
    }
  }
  return levels;
}

}  // namespace

// The order matters: channel setups hang their mixers below the master's, so the master comes
// first, and linkChannels needs the track setups to exist. The engine is held by reference and
// must outlive the desk.
StudioChannels::StudioChannels(Engine& engine, const StudioChannelsOptions& options)
    : engine(engine), options(options) {
  // (1) The master: its effects lane on the first mixer, the channels join its input mixer.
  {
    auto setup = std::make_unique<MixerSetup>(engine);
    setup->controls = handler(options.masterChannel);
    SynthMixer* first = mixer(engine.track.root.get(), "");
    setup->channelMixer = first;
    if (options.useEffectsHost) {
      masterEffectsNode = first->addEffect("VST", ShaderParams{setup->controls, 0, NAN, {}, nullptr});
      // With an effects host the channels join this second mixer, a child of the one that carries
      // the master's effects. Without a host they join the first mixer directly.
      setup->channelMixer = mixer(first, "");
    }
    setup->chainEnd = setup->channelMixer;
    // The plain pointer stays valid after the move below, since the setup itself does not change
    // its address.
    master = setup.get();
    registerSetup(options.masterChannel, std::move(setup));
  }
  // (2) The engine's block hooks.
  engine.blockBegin = [this](double time) { onBlockBegin(time); };
  engine.blockEnd = [this](double time) { onBlockEnd(time); };
  // (3)-(4) Track channels, linked.
  for (std::int32_t channel = 0; channel < options.trackChannelCount; ++channel) makeTrackSetup(channel);
  linkChannels(options.trackChannelCount);
  // (5) The sound effect, whose notes are noise.
  MixerSetup& soundEffect = makeSoundEffectSetup(options.soundEffectChannel);
  soundEffect.noteMixer = mixer(soundEffect.chainEnd, "noise");
  // (6) The extra track channel.
  makeTrackSetup(options.extraChannel);
  // (7) The metronome, beside the master so that it bypasses the master's effects.
  {
    auto setup = std::make_unique<MixerSetup>(engine);
    setup->controls = handler(options.metronomeChannel);
    setup->channelMixer = mixer(engine.track.root.get(), "metronome");
    setup->chainEnd = setup->channelMixer;
    metronome = setup.get();
    registerSetup(options.metronomeChannel, std::move(setup));
  }
  // (8)-(9)
  engine.metronomeSounding = 0;
  engine.noteEnded = [this](SynthNote& note) { onNoteEnded(note); };
}

// The hooks capture this object, so they are replaced before it goes; a block or a note ending
// later would otherwise call into a destroyed desk.
StudioChannels::~StudioChannels() {
  engine.blockBegin = [](double) {};
  engine.blockEnd = [](double) {};
  engine.noteEnded = nullptr;
}

// The desk owns its mixers through unique pointers, so the returned address holds while the vector
// grows.
SynthMixer* StudioChannels::mixer(SynthMixer* parent, const std::string& name) {
  mixers.push_back(std::make_unique<SynthMixer>(parent, name));
  return mixers.back().get();
}

ControlHandler* StudioChannels::handler(std::int32_t channel, bool soundEffect) {
  if (soundEffect) {
    handlers.push_back(std::make_unique<SoundEffectControlHandler>(engine, options.controlHorizon));
  } else {
    handlers.push_back(std::make_unique<ControlHandler>(engine, options.controlHorizon));
  }
  handlers.back()->channel = channel;
  return handlers.back().get();
}

// channelOrder takes a channel once, at its first registration, so the walks over it visit no
// setup twice. Registering a channel again destroys its former setup.
void StudioChannels::registerSetup(std::int32_t channel, std::unique_ptr<MixerSetup> setup) {
  if (setups.find(channel) == setups.end()) channelOrder.push_back(channel);
  setups[channel] = std::move(setup);
}

// Builds the chain from the master outward: channel mixer, then with spectralEq a spectral and a
// sidechain mixer, then the "playTrack" mixer that takes the notes. Without spectralEq the EQ,
// merge and sidechain pointers stay null; linkChannels then skips the channel, and its merge peaks
// read as 0.
MixerSetup& StudioChannels::makeTrackSetup(std::int32_t channel) {
  auto setup = std::make_unique<MixerSetup>(engine);
  ControlHandler* controls = handler(channel);
  setup->controls = controls;
  setup->channelMixer = mixer(master->channelMixer, "");
  if (options.flanger) setup->channelMixer->addEffect("flanger-delay", ShaderParams{controls, 0, 8.0, {}, nullptr});
  if (options.useEffectsHost) {
    setup->effectsNode = setup->channelMixer->addEffect("VST", ShaderParams{controls, 0, NAN, {}, nullptr});
  }
  setup->chainEnd = setup->channelMixer;
  SynthMixer* notesParent = setup->chainEnd;
  if (options.spectralEq) {
    SynthMixer* spectral = mixer(setup->channelMixer, "");
    spectral->addEffect("FT", ShaderParams{nullptr, 2, NAN, {}, nullptr});
    // Kept so that linkChannels can pass this node to other channels as a side input.
    setup->eqNode = spectral->addEffect("EQ", ShaderParams{controls, 2, NAN, {}, nullptr});
    spectral->addEffect("iFT", ShaderParams{nullptr, 2, NAN, {}, nullptr});
    // Kept for two readers: mixerLevels takes the channel's peaks from it, and linkChannels feeds
    // the voice channel's one to the other channels' sidechains.
    setup->mergeOutNode = spectral->addEffect("MERGE_OUT", ShaderParams{nullptr, 0, NAN, {}, nullptr});
    setup->chainEnd = spectral;
    SynthMixer* sidechain = mixer(spectral, "");
    setup->sidechainNode = sidechain->addEffect("VOICE_OVER_SIDECHAIN", ShaderParams{controls, 0, NAN, {}, nullptr});
    notesParent = sidechain;
  }
  setup->noteMixer = mixer(notesParent, "playTrack");
  // Taken before the move, which empties the local pointer but leaves the setup where it is.
  MixerSetup& made = *setup;
  registerSetup(channel, std::move(setup));
  return made;
}

// Unlike a track channel, this one gets neither an effects lane nor a sidechain, so its compressor
// gains read as 0. Its notes do not go to "playTrack": the constructor hangs a "noise" mixer on
// chainEnd for them.
MixerSetup& StudioChannels::makeSoundEffectSetup(std::int32_t channel) {
  auto setup = std::make_unique<MixerSetupSoundEffect>(engine);
  // The sound-effect handler is what makes control 201 read 1 while there is noise, and
  // MixerSetupSoundEffect::update starts its note on that.
  ControlHandler* controls = handler(channel, true);
  setup->controls = controls;
  setup->channelMixer = mixer(master->channelMixer, "");
  if (options.flanger) setup->channelMixer->addEffect("flanger-delay", ShaderParams{controls, 0, 8.0, {}, nullptr});
  setup->chainEnd = setup->channelMixer;
  if (options.spectralEq) {
    SynthMixer* spectral = mixer(setup->channelMixer, "");
    spectral->addEffect("FT", ShaderParams{nullptr, 2, NAN, {}, nullptr});
    setup->eqNode = spectral->addEffect("EQ", ShaderParams{controls, 2, NAN, {}, nullptr});
    spectral->addEffect("iFT", ShaderParams{nullptr, 2, NAN, {}, nullptr});
    setup->mergeOutNode = spectral->addEffect("MERGE_OUT", ShaderParams{nullptr, 0, NAN, {}, nullptr});
    setup->chainEnd = spectral;
  }
  // A "playTrack" mixer stays in the tree without notes.
  mixer(setup->chainEnd, "playTrack");
  MixerSetup& made = *setup;
  registerSetup(channel, std::move(setup));
  return made;
}

MixerSetup* StudioChannels::mixerFor(std::int32_t channel) const {
  const auto found = setups.find(channel);
  return found == setups.end() ? nullptr : found->second.get();
}

// For commands that make no sense without their channel: the error names the operation and the
// number. Code that can pass over an unknown channel calls mixerFor and tests for null.
MixerSetup& StudioChannels::setupOrThrow(std::int32_t channel, const char* operation) const {
  MixerSetup* setup = mixerFor(channel);
  if (setup == nullptr) {
    throw std::runtime_error(std::string("StudioChannels.") + operation + ": no mixer for channel " +
                             std::to_string(channel));
  }
  return *setup;
}

// An unknown channel throws before any note is made. A releaseAt of 0 or less leaves the note
// without a set release. Entering the note in the setup is what lets stopAll reach it, until
// onNoteEnded takes it out.
SynthNote* StudioChannels::addNote(double time, const NoteRecord& record, double releaseAt, double tail) {
  MixerSetup& setup = setupOrThrow(record.channel, "addNote");
  SynthMixer* parent = setup.noteMixer != nullptr ? setup.noteMixer : setup.channelMixer;
  SynthNote* note = engine.track.addNote(time, "none", static_cast<std::uint32_t>(record.channel), parent, record,
                                         setup.controls);
  if (releaseAt > 0) note->setRelease(releaseAt, tail);
  setup.addNote(note);
  return note;
}

// A negative channel stops every setup and then resets the engine. A channel that does not exist
// is ignored.
void StudioChannels::stopChannel(std::int32_t channel) {
  if (channel >= 0) {
    if (MixerSetup* setup = mixerFor(channel)) setup->stopAll();
    return;
  }
  for (std::int32_t number : channelOrder) setups.at(number)->stopAll();
  engine.reset();
}

// Drops the overrides alone; automation in the rings, defaults and mute flags stay as they are.
void StudioChannels::clearChannelState() {
  for (auto& controls : handlers) controls->clearOverrides();
}

// The flag leaves the ring and the overrides untouched, so unmuting brings back whatever volume
// holds at that time.
void StudioChannels::muteChannel(std::int32_t channel, bool muted) {
  setupOrThrow(channel, "muteChannel").controls->setMuted(muted);
}

void StudioChannels::overrideControl(std::int32_t channel, std::uint32_t control, ControlOverride value) {
  setupOrThrow(channel, "overrideControl").controls->override(control, value);
}

void StudioChannels::releaseOverride(std::int32_t channel, std::uint32_t control) {
  setupOrThrow(channel, "releaseOverride").controls->release(control);
}

void StudioChannels::handleReceivedControlUpdates(const schedule::LaneStep& update) {
  setupOrThrow(update.updateLane, "handleReceivedControlUpdates").controls->applyUpdates(update);
}

// Gives every channel its own copy of the entries, because setByName may change one channel's
// values later. The result keeps the old lists alive while lanes still read them, and its vectors
// are reserved for one item per channel.
ReplacedControls StudioChannels::setControls(const std::vector<ControlListEntry>& entries) {
  ReplacedControls replaced;
  replaced.lists.reserve(channelOrder.size());
  replaced.defaults.reserve(channelOrder.size());
  replaced.laneTables.reserve(channelOrder.size());
  for (std::int32_t number : channelOrder) {
    MixerSetup& setup = *setups.at(number);
    replaced.lists.push_back(setup.controlList.assign(entries));
    // Follows assign, since it copies the defaults out of the list's new entries.
    replaced.defaults.push_back(setup.controls->setControlList(&setup.controlList));
    // The channel's effects lane takes its new table now, so that its next block frees no old one.
    EffectShaderInfo* lane = &setup == master ? masterEffectsNode : setup.effectsNode;
    // A lane without state yet, or with state of another type, has no table to exchange.
    if (auto* tracker = lane != nullptr ? dynamic_cast<VSTTracker*>(lane->state.get()) : nullptr) {
      replaced.laneTables.push_back(tracker->adoptControlList(&setup.controlList));
    }
  }
  return replaced;
}

ReplacedControls StudioChannels::setControlsAndLimiter(const std::vector<ControlListEntry>& entries) {
  ReplacedControls replaced = setControls(entries);
  if (MixerSetup* setup = mixerFor(options.masterChannel)) {
    // Made once: a name this long would be allocated and freed on the render thread at each re-prime.
    static const std::string kLimiterEnabled = "production_effects_limiter_enabled";
    // Comes after setControls, which would overwrite the value with the list's own default. It has
    // no effect if the entries lack this name.
    setup->controls->setByName(kLimiterEnabled, 1.0);
  }
  return replaced;
}

// Starts by clearing the old links, so that calling it again does not pile up side inputs.
// Example: with a count of 4, the sidechain on and voiceOverChannel at -1, the voice is channel 3.
// Channel 0 then has the EQ nodes of 1 and 3 as side inputs, channel 1 those of 0 and 3, and
// channel 2 that of 3.
void StudioChannels::linkChannels(std::int32_t count) {
  channelCount = count;
  for (std::int32_t i = 0; i < count; ++i) {
    MixerSetup* setup = mixerFor(i);
    if (setup == nullptr) continue;
    if (setup->eqNode != nullptr) setup->eqNode->params.sideInputs.clear();
    if (setup->sidechainNode != nullptr) setup->sidechainNode->params.sideInput = nullptr;
  }
  MixerSetup* first = mixerFor(0);
  MixerSetup* second = mixerFor(1);
  // The first two channels see each other's EQ, whether or not there is a voice channel.
  if (first != nullptr && second != nullptr && first->eqNode != nullptr && second->eqNode != nullptr) {
    first->eqNode->params.sideInputs.push_back(second->eqNode);
    second->eqNode->params.sideInputs.push_back(first->eqNode);
  }
  const std::int32_t voice = options.voiceOverChannel < 0 ? count - 1 : options.voiceOverChannel;
  MixerSetup* voiceSetup = mixerFor(voice);
  // A voice at channel 0 counts as none, so a desk with one track channel gets no voice links.
  if (!options.voiceOverSidechain || voice < 1 || voice >= count || voiceSetup == nullptr ||
      voiceSetup->eqNode == nullptr) {
    return;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    if (i == voice) continue;
    MixerSetup* setup = mixerFor(i);
    if (setup == nullptr) continue;
    // Appended after the pair's links, so channels 0 and 1 keep each other as their first side
    // input.
    if (setup->eqNode != nullptr) setup->eqNode->params.sideInputs.push_back(voiceSetup->eqNode);
    if (setup->sidechainNode != nullptr && voiceSetup->mergeOutNode != nullptr) {
      setup->sidechainNode->params.sideInput = voiceSetup->mergeOutNode;
    }
  }
}

void StudioChannels::onBlockBegin(double time) {
  // Set before the block runs; masterLevelsOf reads it afterwards to choose where the peaks come
  // from.
  engine.metronomeSounding = metronome != nullptr && !metronome->notes.empty() ? 1 : 0;
  const ControlHandler* remembered = nullptr;
  for (std::int32_t number : channelOrder) {
    MixerSetup& setup = *setups.at(number);
    if (setup.controls != nullptr) {
      // Has to come before update, whose control queries at this time use the remembered slot. The
      // handlers share engine and horizon, so the first one computes the slot and the others
      // borrow it.
      setup.controls->beginBlock(time, remembered);
      remembered = setup.controls;
    }
    setup.update(time);
  }
}

void StudioChannels::onBlockEnd(double time) {
  const ControlHandler* dropped = nullptr;
  for (std::int32_t number : channelOrder) {
    if (ControlHandler* controls = setups.at(number)->controls) {
      // As at the block's start, the slot is computed once and passed from handler to handler.
      controls->dropOld(time, dropped);
      dropped = controls;
    }
  }
  writeControlTaps(time);
}

void StudioChannels::writeControlTaps(double time) {
  // Leaves before any string is built, so a block outside tracing costs just these checks.
  if (!core::trace::tapsActive() || !core::trace::inWindow(time)) return;
  const auto& traced = core::trace::tracedControls();
  for (std::int32_t number : channelOrder) {
    const MixerSetup& setup = *setups.at(number);
    // Channels without notes are left out, except the master, whose controls matter even when its
    // own list of notes is empty.
    if (setup.controls == nullptr || (setup.notes.empty() && &setup != master)) continue;
    std::string args;
    for (const core::trace::TracedControl& control : traced) {
      // The NaN fallback means that a control without automation or override is traced at its
      // default.
      core::appendJsonNumber(args, control.name.c_str(),
                             setup.controls->valueAt(time, static_cast<std::uint32_t>(control.controlNr), NAN));
    }
    const std::string name = &setup == master ? "master controls" : "channel:" + std::to_string(number) + " controls";
    core::trace::counter(name, std::move(args));
  }
}

void StudioChannels::onNoteEnded(SynthNote& note) {
  // The call is virtual, so the sound-effect setup also forgets its noise note here.
  if (MixerSetup* setup = mixerFor(static_cast<std::int32_t>(note.channel))) setup->removeNote(&note);
}

// The engine's index and time already point at the next block, so both step back by one. With
// blocks of 0.125 s, index 5 at 0.625 s reports block 4 at 0.5 s. callerA and callerB are left
// alone.
void StudioChannels::blockReport(BlockReport& out) const {
  out.blockIndex = engine.blockIndex - 1;
  out.time = engine.time - engine.blockDuration;
  masterReport(out.master, out.blockIndex, out.time);
}

void StudioChannels::masterReport(MasterReport& out, std::int64_t blockIndex, double time) const {
  const std::array<double, 4> levels = masterLevelsOf(blockIndex);
  out.peakLeft = levels[0];
  out.peakRight = levels[1];
  // Two floats per frame: a block size of 512 copies 1024 floats.
  out.output.assign(engine.output, engine.output + static_cast<std::ptrdiff_t>(engine.options.blockSize) * 2);
  out.limiterReductionGain = levels[2];
  out.limiterOutputGain = levels[3];
  out.controls = master != nullptr && master->controls != nullptr ? master->controls->controlsAt(time) : std::vector<double>{};
  if (static_cast<std::int32_t>(out.channels.size()) < channelCount) out.channels.resize(static_cast<std::size_t>(channelCount));
  for (std::int32_t i = 0; i < channelCount; ++i) channelReport(out.channels[static_cast<std::size_t>(i)], i, blockIndex, time);
}

std::array<double, 4> StudioChannels::masterLevels() const { return masterLevelsOf(engine.blockIndex - 1); }

// Returns left peak, right peak, limiter reduction gain and limiter output gain, in that order;
// masterReport relies on it.
std::array<double, 4> StudioChannels::masterLevelsOf(std::int64_t blockIndex) const {
  const auto* lane =
      masterEffectsNode != nullptr ? dynamic_cast<const VSTTracker*>(masterEffectsNode->state.get()) : nullptr;
  std::array<double, 4> levels{engine.levelLeft, engine.levelRight, 0.0, 0.0};
  // The metronome joins the root beside the master, so while it sounds the peaks come from the
  // master's own lane, provided that the lane ran in this block.
  if (engine.metronomeSounding != 0 && masterEffectsNode != nullptr && masterEffectsNode->lastBlock == blockIndex) {
    // The lane's peaks do not include the engine's automatic gain, so it is applied here: a peak
    // of 0.5 at a gain of 0.8 reports 0.4.
    const double scale = engine.autoGain != 0 ? engine.gainState : 1.0;
    levels[0] = lane != nullptr ? lane->peakLeft * scale : 0.0;
    levels[1] = lane != nullptr ? lane->peakRight * scale : 0.0;
  }
  levels[2] = lane != nullptr ? finiteOrZero(lane->limiterReductionGain) : 0.0;
  levels[3] = lane != nullptr ? finiteOrZero(lane->limiterOutputGain) : 0.0;
  return levels;
}

const ControlHandler* StudioChannels::controlsOf(std::int32_t channel) const {
  const MixerSetup* setup = channel == options.masterChannel ? master : mixerFor(channel);
  return setup != nullptr ? setup->controls : nullptr;
}

double StudioChannels::lastBlockTime() const { return engine.time - engine.blockDuration; }

// Returns false with zeroed levels for an unknown channel. A known channel whose nodes did not run
// returns true, also with zeros. The peak is the louder side: 0.3 and 0.5 give 0.5.
bool StudioChannels::channelLevels(std::int32_t channel, ChannelLevels& out) const {
  out = ChannelLevels{};
  const MixerSetup* setup = mixerFor(channel);
  if (setup == nullptr) return false;
  const MixerLevels levels = mixerLevels(*setup, engine.blockIndex - 1);
  out.peak = std::max(levels.peakLeft, levels.peakRight);
  out.compressorReductionGain = levels.compressorReductionGain;
  out.compressorOutputGain = levels.compressorOutputGain;
  return true;
}

void StudioChannels::channelReport(ChannelReport& out, std::int32_t channel, std::int64_t blockIndex, double time) const {
  // Reset first, so a reused report carries nothing over from an earlier block, even when the
  // channel does not exist.
  out = ChannelReport{};
  const MixerSetup* setup = mixerFor(channel);
  if (setup == nullptr) return;
  const MixerLevels levels = mixerLevels(*setup, blockIndex);
  out.mergePeakLeft = levels.peakLeft;
  out.mergePeakRight = levels.peakRight;
  // Holds the block's automation alone: controlsAt leaves out overridden controls and adds no
  // defaults.
  if (setup->controls != nullptr) out.controls = setup->controls->controlsAt(time);
  out.compressorReductionGain = levels.compressorReductionGain;
  out.compressorOutputGain = levels.compressorOutputGain;
}

}  // namespace tessaro::audio_engine::synth
