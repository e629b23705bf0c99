#pragma once
// The mix's beats laid end to end by their lengths in seconds: where a beat falls in time and which
// beat falls at a time. It covers the beats from 0 up to the first length that is not a positive
// finite number (or the end of the list); outside that it answers nothing.
#include <cstddef>
#include <optional>
#include <vector>

namespace tessaro::audio_engine::video {

class BeatTimeline {
 public:
  explicit BeatTimeline(const std::vector<double>& beatSeconds);

  // Seconds from beat 0 to the beat.
  std::optional<double> secondsAt(double beat) const;
  // The beat that many seconds after beat 0.
  std::optional<double> beatAt(double seconds) const;

 private:
  std::vector<double> lengths_;
  std::vector<double> starts_;  // starts_[i]: seconds from beat 0 to beat i; one more than the lengths
};

}  // namespace tessaro::audio_engine::video
