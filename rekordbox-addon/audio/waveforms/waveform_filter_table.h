#pragma once
#include <array>
#include <cstdint>

#include "rekordbox-addon/audio/waveforms/filter_chain.h"

namespace tessaro::exporter::rekordbox {

inline constexpr int kWaveformFilters = 14;

// The 14 Butterworth sections of the colour and three-band records at 44100 or 48000 Hz, as fixed
// constants. Any other rate throws std::invalid_argument "no waveform filters at <rate> Hz".
const std::array<BiquadSection, kWaveformFilters>& waveformFilterTable(std::int32_t rate);

}  // namespace tessaro::exporter::rekordbox
