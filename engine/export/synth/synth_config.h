#pragma once
// The configuration every synth session is made with: the controller's and the desk's options, the
// output format and the control table of the project's control evaluator.
#include <cstdint>

#include "engine/export/synth/control_table.h"
#include "engine/synth/channels/studio_channels_options.h"
#include "engine/synth/synth_controller.h"

namespace tessaro::audio_engine::automation {
class ControlEvaluator;
}

namespace tessaro::audio_engine::exporter {

struct SynthConfig {
  synth::SynthControllerOptions controller;
  synth::StudioChannelsOptions channels;
  double sampleRate = 44100.0;
  std::uint32_t outputChannels = 2;
  std::uint32_t lastTrackChannel = 12;
  ControlTable controls;
};

// The configuration for a session over the evaluator; `hostInUse` gives the desk its effects lanes.
SynthConfig synthConfig(const automation::ControlEvaluator& evaluator, bool hostInUse, std::uint32_t threads);
// The evaluator's controls numbered 1 to 16383, in the evaluator's order.
ControlTable controlTable(const automation::ControlEvaluator& evaluator);

}  // namespace tessaro::audio_engine::exporter
