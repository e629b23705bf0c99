#pragma once
#include <cstdint>
#include <vector>

#include "rekordbox-addon/js/readers/report_item.h"

namespace tessaro::exporter::rekordbox::js {

// What the beat-grid checks found, and how far the grid is from a uniform one.
struct GridReport {
  std::vector<ReportItem> errors;
  std::vector<ReportItem> warnings;
  std::uint64_t beats = 0;
  double medianIntervalMs = 0;
  double maxDeviationPct = 0;
  double uniformDriftMs = 0;  // largest distance from the grid the first tempo implies
  double medianDriftMs = 0;
};

}  // namespace tessaro::exporter::rekordbox::js
