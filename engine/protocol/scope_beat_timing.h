#pragma once
// The beat timing of a scoped render: made by the render scope reader, only read afterwards by the
// timeline. A number that was missing is a quiet NaN.
#include <vector>

namespace tessaro::audio_engine::timeline {

struct ScopeBeatTiming {
  struct Point {
    double time = 0.0;
    double beatDeltaTime = 0.0;
  };

  double mapStartBeat = 0.0;
  std::vector<Point> beatMap;
};

}  // namespace tessaro::audio_engine::timeline
