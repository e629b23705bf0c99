#pragma once
// The colour preview (PWV4) and colour detail (PWV5) sections, from the millisecond band records.
#include <array>
#include <cstdint>

#include "rekordbox-addon/anlz/bytes/bytes.h"
#include "rekordbox-addon/audio/waveforms/mono_source.h"

namespace tessaro::exporter::rekordbox {

// 1200 columns of six bytes for the whole track.
Bytes colourPreviewSection(const MonoSource& source);

// Two bytes per column at 150 columns per second: red, green and blue of three bits, a 5-bit height.
Bytes colourDetailSection(const MonoSource& source, std::int64_t detailColumns);

// Red, green and blue (0 to 255) of three band peaks, in single precision.
std::array<std::int32_t, 3> colourOf(double low, double mid, double high) noexcept;

}  // namespace tessaro::exporter::rekordbox
