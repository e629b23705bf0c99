#pragma once
#include <cstdint>

namespace tessaro::audio_engine::exporter {

// Handed to the export's progress callback after every planned beat.
struct ExportProgress {
  std::uint64_t beat = 0;   // beats done, counted from 1
  std::uint64_t beats = 0;  // beats in the schedule
  double mixSeconds = 0.0;  // mix time reached: the beat's mix start plus its mix length
  double totalMixSeconds = 0.0;
  double sampleRate = 0.0;
  std::uint64_t writtenFrames = 0;  // frames handed to the sink so far
  double beatTime = 0.0;            // mix beat of the last block handed to the sink
};

}  // namespace tessaro::audio_engine::exporter
