#pragma once
// Mix beats to mix seconds and back: one entry per whole mix beat, and the render's own beat timing
// taking precedence inside its range. The arithmetic repeats the application's JavaScript,
// including its integer conversions and rounding.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/protocol/options/scope_beat_timing.h"

namespace tessaro::audio_engine::timeline::runtime {

struct BeatEntry {
  // Mix time at which the beat starts, and its length, in seconds.
  double seconds = 0.0;
  double duration = 0.0;
  // False for a beat that the mix timeline left unplaced.
  bool present = false;

  bool operator==(const BeatEntry&) const = default;
};

// A value type, copied freely.
struct BeatMap {
  // Entry i describes mix beat i.
  std::vector<BeatEntry> entries;
  // The mix time at which the last beat ends.
  double endSeconds = 0.0;
  // Set only with at least one entry.
  std::shared_ptr<const ScopeBeatTiming> override;

  // The present entry of a whole beat inside the list, else none.
  const BeatEntry* entryAt(double beat) const;
  // The override's entry of a whole beat inside its range, else none.
  const ScopeBeatTiming::Entry* overrideEntryAt(double beat) const;

  double secondsAt(double beat) const;
  double beatAt(double seconds) const;
  // 0 when the map holds no length for the beat.
  double secondsPerBeatAt(double beat) const;

  // The same entries and end with the timing as override, or none when it is null or empty.
  BeatMap withOverride(std::shared_ptr<const ScopeBeatTiming> timing) const;

private:
  double tableSecondsAt(double beat) const;
  double tableBeatAt(double seconds) const;
};

// True when the value is not negative, whole and below the count: a valid index of a list.
bool isWholeIndex(double value, std::size_t count);

// floor(value) wrapped into a signed 32-bit integer as JavaScript's ToInt32 does; 0 for NaN and
// infinities.
std::int32_t beatNumber(double value);

}  // namespace tessaro::audio_engine::timeline::runtime
