#pragma once
// The three-band preview (PWV6) and detail (PWV7) sections and their normalisation values.
#include <array>
#include <cstdint>
#include <vector>

#include "rekordbox-addon/anlz/bytes/bytes.h"
#include "rekordbox-addon/audio/waveforms/band_records.h"
#include "rekordbox-addon/audio/waveforms/mono_source.h"

namespace tessaro::exporter::rekordbox {

struct BandStatistics {
  std::int64_t recordCount = 0;
  std::vector<double> lowColumns;  // mean band magnitude per preview column
  std::vector<double> midColumns;
  std::vector<double> highColumns;
  double lowGain = 0;  // brings the loudest weighted column to 32768
  double midGain = 0;
  double highGain = 0;
  double lowPeak = 0;  // largest band magnitude of all records
  double midPeak = 0;
  double highPeak = 0;
};

struct ThreeBandSections {
  Bytes preview;  // 1200 columns of low, mid, high
  Bytes detail;   // detailColumns columns of low, mid, high
  std::array<std::int32_t, 3> norm{};  // low, mid, high in hundredths
};

ThreeBandSections threeBandSections(const MonoSource& source, std::int64_t detailColumns);

BandStatistics bandStatistics(const BandRecords& records, std::int64_t columnCount);

}  // namespace tessaro::exporter::rekordbox
