#pragma once
// The millisecond band records that the colour and three-band sections are built from: per record,
// the mono mix's extremes and the peaks of band-filtered copies of it.
#include <cstdint>
#include <vector>

#include "rekordbox-addon/audio/waveforms/mono_source.h"

namespace tessaro::exporter::rekordbox {

// `msCount` records of `fields` int16 values each, record after record (in memory, the little-endian
// bytes of the records).
struct BandRecords {
  int fields = 0;
  std::int64_t count = 0;
  std::vector<std::int16_t> values;

  std::int16_t at(std::int64_t record, int field) const noexcept {
    return values[static_cast<std::size_t>(record * fields + field)];
  }
};

// Fields: raw maximum, raw minimum, A magnitude, B share, C share, D share.
BandRecords colourPreviewRecords(const MonoSource& source);
// Fields: raw maximum, raw minimum, A, B and C magnitudes.
BandRecords colourDetailRecords(const MonoSource& source);
// Fields: low, mid and high magnitudes.
BandRecords threeBandRecords(const MonoSource& source);

// trunc(x * 32768) limited to the int16 range (infinities included).
std::int16_t clamp16(double x) noexcept;

}  // namespace tessaro::exporter::rekordbox
