#pragma once
// Where a real-time Rubber Band stretcher's output lines up with its input: the silence to feed
// before the first audio and the output frames to drop. Both depend on the pitch scale, so they are
// read once the stretcher holds the factors it starts with.
#include <rubberband/RubberBandStretcher.h>

#include <cstddef>

namespace tessaro::platform::elastique {

struct RubberBandStart {
  std::size_t pad = 0;
  std::size_t delay = 0;
};

// `unpitchedPad` is the stretcher's preferred start pad at pitch scale 1; `options` the option word
// it was made with.
RubberBandStart rubberBandStart(const RubberBand::RubberBandStretcher& stretcher, std::size_t unpitchedPad,
                                RubberBand::RubberBandStretcher::Options options);

}  // namespace tessaro::platform::elastique
