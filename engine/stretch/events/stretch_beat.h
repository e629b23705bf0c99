#pragma once
// One beat of a stretch conversation's beat plan: where it lies on the stretcher's output timeline
// and how the stretcher treats the audio that lands there.
#include <cstdint>

namespace tessaro::audio_engine::stretch {

struct StretchBeat {
  // Carried along for the feeds; the stretchers do not read it.
  double sourceStart = 0.0;
  // The beat takes part in look-ups only when above 0.
  double weight = 0.0;
  // Output seconds.
  double start = 0.0;
  double duration = 0.0;
  // Rubber Band option word for a stretcher made in this beat; 0 means the handler's default.
  std::int32_t rubberBandOptions = 0;
  // Output duration per input duration (1 unstretched).
  double timeRatio = 1.0;
  double pitchScale = 1.0;
};

}  // namespace tessaro::audio_engine::stretch
