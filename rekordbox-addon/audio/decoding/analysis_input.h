#pragma once
#include <optional>
#include <string>

#include "common/media-input/media_input.h"

namespace tessaro::exporter::rekordbox {

// Sets FFmpeg's log level to errors only, once per process.
void quietFfmpegLog();

// Opens a file for the analysis through the guarded input (file protocol, audio demuxers only);
// nothing when it cannot be opened, or when the path names a folder, a pipe or a device, which
// would block or never end.
std::optional<media::MediaInput> openAnalysisInput(const std::string& path, bool skipDurationEstimate);

// The input's format as FFmpeg's probe named it is exactly "mp3".
bool isMp3Format(const media::MediaInput& input) noexcept;

}  // namespace tessaro::exporter::rekordbox
