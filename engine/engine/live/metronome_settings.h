#pragma once
// The metronome as the session sets it: on or off, an optional volume (linear gain) and the beats
// of a bar.
#include <cstdint>
#include <optional>

namespace tessaro::audio_engine::engine {

struct MetronomeSettings {
  bool enabled = false;
  std::optional<double> volume;
  std::int32_t beatsPerBar = 4;

  bool operator==(const MetronomeSettings&) const = default;
};

}  // namespace tessaro::audio_engine::engine
