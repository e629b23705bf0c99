#include "platform/elastique/rubberband_start.h"

#include <cmath>

namespace tessaro::platform::elastique {
namespace {

using RubberBand::RubberBandStretcher;

// Rubber Band's real-time rule for resampling before stretching rather than after.
bool resamplesBefore(RubberBandStretcher::Options options, double pitchScale) {
  if ((options & RubberBandStretcher::OptionPitchHighConsistency) != 0) return false;
  const bool highQuality = (options & RubberBandStretcher::OptionPitchHighQuality) != 0;
  return highQuality ? pitchScale < 1.0 : pitchScale > 1.0;
}

}  // namespace

RubberBandStart rubberBandStart(const RubberBandStretcher& stretcher, std::size_t unpitchedPad,
                                RubberBandStretcher::Options options) {
  RubberBandStart start{stretcher.getPreferredStartPad(), stretcher.getStartDelay()};
  // Up to 3.1.2 Rubber Band gives the pad and delay of resampling after stretching even where it
  // resamples before, so the pad is resampled on its way in and the first input frame comes out
  // off its place (about 5 ms early at +5 semitones). Resampling before, the pad is the unpitched
  // pad scaled by the pitch and the delay the unpitched pad, as later versions give them.
  const double pitchScale = stretcher.getPitchScale();
  if (resamplesBefore(options, pitchScale) && start.pad == unpitchedPad) {
    start.pad = static_cast<std::size_t>(std::ceil(static_cast<double>(unpitchedPad) * pitchScale));
    start.delay = unpitchedPad;
  }
  return start;
}

}  // namespace tessaro::platform::elastique
