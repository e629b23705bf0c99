#pragma once
// The lane primer of a synth session: a controller of its own that renders ahead on the lanes about
// to sound, through a lane filter over the session's effects host, and throws the output away.
#include <cstdint>
#include <memory>

#include "engine/export/effects/lane_filter_host.h"
#include "engine/export/synth/synth_session.h"
#include "engine/synth/synth_controller.h"

namespace tessaro::audio_engine::exporter {

class SynthSession::Primer {
 public:
  explicit Primer(synth::IEffectsHost& inner) : filter(inner) {}

  LaneFilterHost filter;
  std::unique_ptr<synth::SynthController> controller;
  std::int64_t blockCounter = 0;
};

}  // namespace tessaro::audio_engine::exporter
