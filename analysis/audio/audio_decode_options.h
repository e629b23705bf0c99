#pragma once
#include <cstdint>
#include <functional>

namespace tessaro::inference::audio {

// The source rates audio is read at, from files and from samples: outside them a conversion would
// only exhaust memory and time (a header claiming 1 GHz would be resampled into gigabytes).
inline constexpr std::int32_t kLowestSampleRate = 8000;
inline constexpr std::int32_t kHighestSampleRate = 384000;

struct AudioDecodeOptions {
  std::int32_t targetRate = 44100;
  bool mono = false;                    // one channel, the mean of the source's, instead of its own
  std::function<void(float)> progress;  // the fraction decoded, 0 to 1; may be empty
  double maxDurationSeconds = 21600.0;  // longer audio is refused with AUDIO_TOO_LONG
  // Asked between packets of a file; true ends the decode with AudioLoadError "CANCELLED". May be
  // empty.
  std::function<bool()> cancelled;
};

}  // namespace tessaro::inference::audio
