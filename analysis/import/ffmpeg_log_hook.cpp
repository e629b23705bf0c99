/*
 * Routes FFmpeg's process-wide log callback by thread: a per-thread count decides between the
 * program's logger and FFmpeg's default output.
 */
#include "analysis/import/ffmpeg_log_hook.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>
#include <string>

#include "analysis/ipc/logger.h"

namespace tessaro::inference::import {
namespace {

// A count, not a flag, so that ending an inner scope leaves an outer one on the same thread
// active.
thread_local int scopes = 0;

void forward(void* context, int level, const char* format, va_list arguments) {
  if (scopes == 0) {
    av_log_default_callback(context, level, format, arguments);
    return;
  }
  // FFmpeg hands a custom callback messages of all levels, so the level filter has to be applied
  // here.
  if (level > av_log_get_level()) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line2(context, level, format, arguments, line, sizeof line, &prefix);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return;
  const Logger::Level ours = level <= AV_LOG_ERROR ? Logger::Level::Error : level <= AV_LOG_WARNING ? Logger::Level::Warn : Logger::Level::Debug;
  Logger::instance().log(ours, "ffmpeg: {}", text);
}

}  // namespace

FfmpegLogScope::FfmpegLogScope() {
  static std::once_flag installed;
  std::call_once(installed, [] { av_log_set_callback(forward); });
  ++scopes;
}

FfmpegLogScope::~FfmpegLogScope() { --scopes; }

}  // namespace tessaro::inference::import
