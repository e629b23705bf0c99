/*
 * Fills in the fixed settings of a synth session and adds what depends on the project: the
 * voice-over lane, the use of effects and the controls. synthConfig calls controlTable for the
 * list it puts into config.controls. The block size and rate constants each feed more than one
 * field, so a change to them reaches those fields together.
 */
#include "engine/export/synth/synth_config.h"

#include "engine/automation/evaluator/control_evaluator.h"

namespace tessaro::audio_engine::exporter {
namespace {

constexpr std::int32_t kBlockSize = 2048;
constexpr double kRate = 44100.0;
constexpr std::uint32_t kLowestControl = 1;
constexpr std::uint32_t kHighestControl = 16383;

// A group other than "fx" and "vst", an empty one included, gives 0.
std::int32_t kindOf(const std::string& group) {
  if (group == "fx") return 2;
  if (group == "vst") return 1;
  return 0;
}

}  // namespace

ControlTable controlTable(const automation::ControlEvaluator& evaluator) {
  ControlTable table;
  for (const automation::ControlEntry& control : evaluator.catalogue()) {
    // Compared as signed numbers, so 0 and negative numbers are dropped before the cast below
    // could wrap them.
    if (control.number < static_cast<std::int32_t>(kLowestControl) ||
        control.number > static_cast<std::int32_t>(kHighestControl)) {
      continue;
    }
    table.entries.push_back(synth::ControlListEntry{control.name, static_cast<std::uint32_t>(control.number),
                                                    control.defaultValue, kindOf(control.group),
                                                    static_cast<std::uint8_t>(control.heldBack ? 1 : 0)});
  }
  return table;
}

SynthConfig synthConfig(const automation::ControlEvaluator& evaluator, bool hostInUse, std::uint32_t threads) {
  SynthConfig config;
  config.controller.carriedCount = 1024;
  config.controller.carriedSeconds = 30.0;
  synth::SynthOptions& synth = config.controller.synth;
  synth.sampleRate = kRate;
  synth.carriedA = 2;
  synth.carriedB = 512;
  synth.blockSize = kBlockSize;
  synth.slotsPerChunk = 2048;
  synth.chunkCount = 2;
  synth.outputChannels = 2;
  synth.carriedC = 1;
  synth.threads = static_cast<std::int32_t>(threads);
  synth::StudioChannelsOptions& channels = config.channels;
  channels.useEffectsHost = hostInUse;
  channels.flanger = true;
  channels.spectralEq = true;
  channels.voiceOverSidechain = evaluator.voiceOverActive();
  channels.voiceOverChannel = evaluator.voiceOverLane();
  channels.masterChannel = 17;
  channels.trackChannelCount = 13;
  channels.extraChannel = 33;
  channels.soundEffectChannel = 13;
  channels.metronomeChannel = 32;
  // In seconds: 2048 / 44100 * 1024 is about 47.55. kRate is a double, so the division keeps its
  // fraction.
  channels.controlHorizon = kBlockSize / kRate * 1024;
  config.sampleRate = kRate;
  config.outputChannels = 2;
  // The 13 track channels count from 0, so this is trackChannelCount - 1 and has to change with
  // it.
  config.lastTrackChannel = 12;
  config.controls = controlTable(evaluator);
  return config;
}

}  // namespace tessaro::audio_engine::exporter
