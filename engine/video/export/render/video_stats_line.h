#pragma once
// The log line that sums up one render's video: frames drawn and the seconds spent in each step,
// where the video was made, and whether it failed.
#include <string>

#include "engine/video/export/driver/export_progress.h"

namespace tessaro::audio_engine::host {

std::string videoStatsLine(const std::string& renderId, const video::ExportProgress& statistics,
                           const std::string& place, bool ok);

}  // namespace tessaro::audio_engine::host
