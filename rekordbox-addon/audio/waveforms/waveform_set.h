#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "rekordbox-addon/anlz/bytes/bytes.h"
#include "rekordbox-addon/audio/decoding/analysis_timeline.h"

namespace tessaro::exporter::rekordbox {

// The bodies of the seven waveform sections of a track, its normalisation values and the warnings
// of its timeline.
struct WaveformSet {
  Bytes pwav;  // preview, 400 bytes
  Bytes pwv2;  // tiny preview, 100 bytes
  Bytes pwv3;  // detail, one byte per column
  Bytes pwv4;  // colour preview, 1200 columns of 6
  Bytes pwv5;  // colour detail, two bytes per column
  Bytes pwv6;  // three-band preview, 1200 columns of 3
  Bytes pwv7;  // three-band detail, three bytes per column
  std::array<std::int32_t, 3> norm{};  // low, mid, high
  std::vector<AnalysisWarning> warnings;
};

}  // namespace tessaro::exporter::rekordbox
