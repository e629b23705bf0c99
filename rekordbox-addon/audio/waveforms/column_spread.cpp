/*
 * Splits a run of records into consecutive column spans using integers alone.
 */
#include "rekordbox-addon/audio/waveforms/column_spread.h"

#include <algorithm>

namespace tessaro::exporter::rekordbox {

std::vector<ColumnSpan> spreadColumns(std::int64_t recordCount, std::int64_t columnCount) {
  std::vector<ColumnSpan> columns(static_cast<std::size_t>(std::max<std::int64_t>(columnCount, 0)));
  std::int64_t closed = 0;
  std::int64_t accumulator = 0;
  for (std::int64_t record = 0; closed < columnCount && record < recordCount; ++record) {
    accumulator += columnCount;
    // For 5 records in 2 columns the accumulator runs 2, 4, 6 (closes 0 to 2, leaving 1), 3, 5
    // (closes 3 to 4). A record closes at most one column, so surplus columns stay open.
    if (accumulator >= recordCount) {
      ColumnSpan& column = columns[static_cast<std::size_t>(closed)];
      column.last = record;
      column.closed = true;
      accumulator -= recordCount;
      ++closed;
      if (closed < columnCount) columns[static_cast<std::size_t>(closed)].first = record + 1;
    }
  }
  return columns;
}

}  // namespace tessaro::exporter::rekordbox
