#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

namespace tessaro::exporter::rekordbox {

// The records that make up one column of a section.
struct ColumnSpan {
  std::int64_t first = 0;
  std::int64_t last = 0;
  bool closed = false;  // false for a column the spreading never filled
};

// Hands records 0, 1, ... out to the columns in order, with an integer accumulator, as evenly as the
// counts allow.
std::vector<ColumnSpan> spreadColumns(std::int64_t recordCount, std::int64_t columnCount);

// min(31, trunc(v * v * 31 / 32512^2)): the height of a column whose peak is v of 32767.
inline std::int32_t waveformHeight(double v) noexcept {
  const double height = std::trunc(v * v * 2.9327451233027466e-08);
  return height > 31 ? 31 : static_cast<std::int32_t>(height);
}

}  // namespace tessaro::exporter::rekordbox
