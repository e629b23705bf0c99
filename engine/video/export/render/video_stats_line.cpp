/*
 * Formats one render's video statistics as a single line of text, dividing the totals in
 * milliseconds by 1000 to print seconds with one decimal.
 */
#include "engine/video/export/render/video_stats_line.h"

#include <cstdio>

namespace tessaro::audio_engine::host {

std::string videoStatsLine(const std::string& renderId, const video::ExportProgress& statistics,
                           const std::string& place, bool ok) {
  // The fixed buffer takes the numbers alone; renderId and place, which may be long, are joined as
  // strings.
  char timings[256];
  std::snprintf(timings, sizeof timings,
                "draw %.1f s, compose %.1f s, readback %.1f s, encode %.1f s, plan %.1f s, waiting for the plan %.1f s",
                statistics.drawMs / 1000, statistics.composeMs / 1000, statistics.readbackMs / 1000,
                statistics.encodeMs / 1000, statistics.planMs / 1000, statistics.planWaitMs / 1000);
  std::string line = "native video " + renderId + ": " + std::to_string(statistics.framesDrawn) + " frames, " +
                     timings + " (" + place + ")";
  if (!ok) line += ", failed";
  return line;
}

}  // namespace tessaro::audio_engine::host
