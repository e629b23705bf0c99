#pragma once
// What the session asks of a running live play between its steps: a seek, a loop, the metronome
// and the preview mode. The session's threads write it under the lock; the play loop takes it once
// per step.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tessaro::audio_engine::engine {

struct LiveRequests {
  struct Seek {
    double target = 0.0;
    // The period in beats in which the target's phase must match; none: no alignment.
    std::optional<double> alignment;
    std::int64_t askedAt = 0;  // steady-clock nanoseconds
    bool pending = false;
  };
  struct Loop {
    double start = 0.0;
    double end = 0.0;
    bool on = false;
    bool pending = false;
  };
  struct Metronome {
    bool enabled = false;
    double volume = 0.0;
    std::int32_t beatsPerBar = 4;
  };
  struct Preview {
    bool enabled = false;
    std::optional<double> alignment;
  };

  std::mutex lock;
  Seek seek;
  // The loop asked for (pending until a play takes it) and the loop in force.
  Loop loop;
  Loop activeLoop;
  Metronome metronome;
  Preview preview;
  // Counts the changes of the metronome and the preview mode.
  std::uint64_t changes = 0;
  // The lane whose automation is skipped (0..63, else -1) and the stem solos (clip record key ->
  // stem control name) with the version of their last change.
  std::int32_t skipLane = -1;
  std::map<std::string, std::string, std::less<>> stemSolos;
  std::uint64_t stemSolosVersion = 0;
};

}  // namespace tessaro::audio_engine::engine
