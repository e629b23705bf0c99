#pragma once
// A seek the session asked for and the live play has not taken yet.
#include <cstdint>

#include "engine/engine/live/seek_options.h"

namespace tessaro::audio_engine::engine {

struct SeekRequest {
  double beat = 0.0;
  SeekOptions options;
  // steady_clock nanoseconds when it was asked.
  std::int64_t askedAt = 0;

  bool operator==(const SeekRequest&) const = default;
};

}  // namespace tessaro::audio_engine::engine
