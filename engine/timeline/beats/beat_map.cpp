/*
 * Converts between beats and seconds from a table of beat entries and an optional override that
 * retimes a run of beats. Public lookups try the override first and fall back to the table when it
 * is unusable or gives no tempo. Beyond the override's ends, its first or last tempo is extended.
 * Beats to seconds is a direct lookup plus a fraction, while the reverse needs a search. Adding an
 * override makes a new map and leaves the old one as it was.
 */
#include "engine/timeline/beats/beat_map.h"

#include <cmath>

#include "engine/core/math/js_number_conversions.h"

namespace tessaro::audio_engine::timeline::runtime {

bool isWholeIndex(double value, std::size_t count) {
  return value >= 0 && value == std::floor(value) && value < static_cast<double>(count);
}

// Flooring first sends -0.5 to -1, where plain truncation would give 0 and wrongly pick the first
// beat.
std::int32_t beatNumber(double value) { return jsmath::toInt32(std::floor(value)); }

const BeatEntry* BeatMap::entryAt(double beat) const {
  if (!isWholeIndex(beat, entries.size())) return nullptr;
  const BeatEntry& entry = entries[static_cast<std::size_t>(beat)];
  return entry.present ? &entry : nullptr;
}

namespace {

// An override without entries (which withOverride never makes) counts as none.
bool usable(const std::shared_ptr<const ScopeBeatTiming>& timing) { return timing && !timing->entries.empty(); }

}  // namespace

const ScopeBeatTiming::Entry* BeatMap::overrideEntryAt(double beat) const {
  if (!usable(override)) return nullptr;
  // Override entries count from its start beat: with a start of 8, beat 10 is entry 2.
  const double index = beat - override->mapStartBeat;
  if (!isWholeIndex(index, override->entries.size())) return nullptr;
  return &override->entries[static_cast<std::size_t>(index)];
}

double BeatMap::secondsAt(double beat) const {
  if (!usable(override) || !std::isfinite(beat)) return tableSecondsAt(beat);
  const double whole = std::floor(beat);
  if (const ScopeBeatTiming::Entry* entry = overrideEntryAt(whole)) {
    return (beat - whole) * entry->beatDeltaTime + entry->time;
  }
  const ScopeBeatTiming::Entry& first = override->entries.front();
  // A beat before the override runs backwards from its first entry, which makes sense only with a
  // positive beat length.
  if (whole < override->mapStartBeat && first.beatDeltaTime > 0) {
    return (beat - override->mapStartBeat) * first.beatDeltaTime + first.time;
  }
  const ScopeBeatTiming::Entry& last = override->entries.back();
  const double lastBeat = override->mapStartBeat + static_cast<double>(override->entries.size()) - 1;
  if (whole >= lastBeat && last.beatDeltaTime > 0) return (beat - lastBeat) * last.beatDeltaTime + last.time;
  return tableSecondsAt(beat);
}

double BeatMap::tableSecondsAt(double beat) const {
  const std::int32_t index = beatNumber(beat);
  if (const BeatEntry* entry = entryAt(index)) {
    // For a positive beat the subtraction is as exact as fmod, and much quicker.
    const double fraction = beat > 0 ? beat - std::floor(beat) : std::fmod(beat, 1.0);
    return fraction * entry->duration + entry->seconds;
  }
  // The beat just past the last entry is the end of the table. Other beats without an entry give
  // 0.
  if (index >= 0 && static_cast<std::size_t>(index) == entries.size() && beat == index) return endSeconds;
  return 0.0;
}

double BeatMap::beatAt(double seconds) const {
  if (!usable(override) || !std::isfinite(seconds)) return tableBeatAt(seconds);
  const std::vector<ScopeBeatTiming::Entry>& list = override->entries;
  std::size_t low = 0;
  std::size_t high = list.size() - 1;
  while (high > low) {
    // Rounding up is needed: with low 2 and high 3, rounding down would pick 2 again and never
    // finish. The search expects ascending times, and a time before the first entry leaves low at
    // 0.
    const std::size_t middle = (low + high + 1) / 2;
    if (seconds >= list[middle].time) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  const ScopeBeatTiming::Entry& entry = list[low];
  if (entry.beatDeltaTime != 0 && !std::isnan(entry.beatDeltaTime)) {
    return (seconds - entry.time) / entry.beatDeltaTime + override->mapStartBeat + static_cast<double>(low);
  }
  return tableBeatAt(seconds);
}

double BeatMap::tableBeatAt(double seconds) const {
  const double count = static_cast<double>(entries.size());
  // The first guess assumes an even tempo: 30 s of 60 s with 120 beats gives beat 60.
  double guess = jsmath::round(seconds / endSeconds * count);
  if (guess >= count) return count;
  if (seconds <= 0) return 0.0;
  double low = 0;
  double high = count - 1;
  for (int step = 0; step < 100000 && guess >= 0; ++step) {
    const BeatEntry* entry = entryAt(guess);
    if (entry == nullptr) return 0.0;
    const double offset = seconds - entry->seconds;
    if (offset >= 0) {
      if (offset < entry->duration) return guess + offset / entry->duration;
      low = jsmath::max(low, guess + 1);
      // Jumps by the distance in this entry's beats, at least one: 1.2 s at 0.5 s per beat moves
      // 2. The bounds keep it from returning to beats already ruled out.
      guess += jsmath::max(1, jsmath::min(jsmath::round(offset / entry->duration), high - guess));
      if (guess >= count) return count;
    } else {
      high = jsmath::min(high, guess - 1);
      guess = jsmath::max(guess - jsmath::max(1, jsmath::min(jsmath::round(-offset / entry->duration), guess - 1)), low);
    }
  }
  return 0.0;
}

double BeatMap::secondsPerBeatAt(double beat) const {
  if (std::isfinite(beat)) {
    const ScopeBeatTiming::Entry* entry = overrideEntryAt(std::floor(beat));
    if (entry != nullptr && entry->beatDeltaTime > 0) return entry->beatDeltaTime;
  }
  const BeatEntry* entry = entryAt(beatNumber(beat));
  if (entry != nullptr && entry->duration != 0 && !std::isnan(entry->duration)) return entry->duration;
  return 0.0;
}

// The timing is shared, not copied. A null or empty one yields a map without an override, even if
// this map has one.
BeatMap BeatMap::withOverride(std::shared_ptr<const ScopeBeatTiming> timing) const {
  BeatMap copy;
  copy.entries = entries;
  copy.endSeconds = endSeconds;
  if (usable(timing)) copy.override = std::move(timing);
  return copy;
}

}  // namespace tessaro::audio_engine::timeline::runtime
