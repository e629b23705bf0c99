/*
 * Adds the beat lengths up to start times and converts both ways by linear interpolation inside a
 * beat: lengths 0.5 and 0.25 put beat 1.5 at 0.625 s.
 */
#include "engine/video/export/driver/beat_timeline.h"

#include <algorithm>
#include <cmath>

namespace tessaro::audio_engine::video {

BeatTimeline::BeatTimeline(const std::vector<double>& beatSeconds) {
  starts_.push_back(0);
  for (const double length : beatSeconds) {
    if (!std::isfinite(length) || length <= 0) break;
    lengths_.push_back(length);
    starts_.push_back(starts_.back() + length);
  }
}

std::optional<double> BeatTimeline::secondsAt(double beat) const {
  const auto covered = static_cast<double>(lengths_.size());
  // Written as a negation so that NaN is refused too.
  if (!(beat >= 0 && beat <= covered)) return std::nullopt;
  const double whole = std::floor(beat);
  const auto index = static_cast<std::size_t>(whole);
  if (index == lengths_.size()) return starts_.back();
  return starts_[index] + (beat - whole) * lengths_[index];
}

std::optional<double> BeatTimeline::beatAt(double seconds) const {
  if (lengths_.empty() || !(seconds >= 0 && seconds <= starts_.back())) return std::nullopt;
  // The last beat starting at or before the time.
  const auto after = std::upper_bound(starts_.begin(), starts_.end() - 1, seconds);
  // The search leaves out the final start, so the total time still falls in the last beat: 0.75 s
  // gives index 1 and beat 2.
  const auto index = static_cast<std::size_t>(after - starts_.begin()) - 1;
  return static_cast<double>(index) + (seconds - starts_[index]) / lengths_[index];
}

}  // namespace tessaro::audio_engine::video
