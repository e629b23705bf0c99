#pragma once
// The application's exact beat times for a scoped render: made by the render scope reader, only read
// afterwards by the timeline, where it takes precedence over the mix beat map inside its range. A
// number that was missing is a quiet NaN. Header only; the timeline, above the protocol, reads
// it.
#include <vector>

namespace tessaro::audio_engine::timeline {

struct ScopeBeatTiming {
  // One per whole beat from mapStartBeat on ("beatMap" in the render options).
  struct Entry {
    double time = 0.0;
    double beatDeltaTime = 0.0;
  };

  double mapStartBeat = 0.0;
  std::vector<Entry> entries;
};

}  // namespace tessaro::audio_engine::timeline
