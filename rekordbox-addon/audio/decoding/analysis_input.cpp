/*
 * Opens audio files through FFmpeg for the analysis and recognises MP3 input. Opening quiets
 * FFmpeg's log first, then turns away whatever is not a regular file before FFmpeg touches it. A
 * failure to open becomes an empty optional, so callers test the result.
 */
#include "rekordbox-addon/audio/decoding/analysis_input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <cstring>
#include <mutex>
#include <system_error>

#include "common/long-paths/local_file.h"
#include "common/media-input/media_input_error.h"

namespace tessaro::exporter::rekordbox {

void quietFfmpegLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

std::optional<media::MediaInput> openAnalysisInput(const std::string& path, bool skipDurationEstimate) {
  quietFfmpegLog();
  if (paths::fileKindOf(path) != paths::FileKind::Regular) return std::nullopt;
  media::MediaInputOptions options;
  // The duration estimate reads timestamps that nothing here uses.
  if (skipDurationEstimate) options.formatOptions.emplace_back("skip_estimate_duration_from_pts", "1");
  try {
    return media::MediaInput::openPath(path, options);
  } catch (const media::MediaInputError&) {
    return std::nullopt;
  } catch (const std::system_error&) {  // malformed path text
    return std::nullopt;
  }
}

bool isMp3Format(const media::MediaInput& input) noexcept {
  // Each pointer is tested before the next is followed; an input without a context, format or
  // format name counts as not MP3.
  const AVFormatContext* context = input.context();
  return context != nullptr && context->iformat != nullptr && context->iformat->name != nullptr &&
         std::strcmp(context->iformat->name, "mp3") == 0;
}

}  // namespace tessaro::exporter::rekordbox
