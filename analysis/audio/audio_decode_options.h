#pragma once
#include <cstdint>
#include <functional>

namespace tessaro::inference::audio {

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
