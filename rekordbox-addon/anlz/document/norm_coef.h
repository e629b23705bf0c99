#pragma once
#include <cstdint>

namespace tessaro::exporter::rekordbox {

// Body of a "PWVC" section: the waveform normalisation coefficients.
struct NormCoef {
  std::uint16_t unknown = 0;
  std::uint16_t low = 0;
  std::uint16_t mid = 0;
  std::uint16_t high = 0;
};

}  // namespace tessaro::exporter::rekordbox
