#include "engine/video/export/mp4/encoder_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

extern "C" {
#include <libavutil/log.h>
}

#include "engine/core/system/log.h"

namespace tessaro::audio_engine::video {
namespace {

// The encoder an FFmpeg log call comes from, when it is one of the video export's.
const char* videoEncoderOf(void* object) {
  if (object == nullptr) return nullptr;
  const AVClass* type = *static_cast<const AVClass* const*>(object);
  if (type == nullptr || type->item_name == nullptr) return nullptr;
  const char* name = type->item_name(object);
  if (name == nullptr) return nullptr;
  for (const char* encoder : {"libx264", "libx265"}) {
    if (std::strcmp(name, encoder) == 0) return encoder;
  }
  return nullptr;
}

void forward(void* object, int level, const char* format, va_list arguments) {
  const char* encoder = videoEncoderOf(object);
  if (encoder == nullptr) {
    av_log_default_callback(object, level, format, arguments);
    return;
  }
  if (level > AV_LOG_INFO) return;
  // A line may come in pieces; each piece is a line of the engine's log of its own.
  char text[1024];
  std::vsnprintf(text, sizeof text, format, arguments);
  std::string_view line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  if (line.empty()) return;
  const core::LogLevel engineLevel = level <= AV_LOG_ERROR     ? core::LogLevel::error
                                     : level <= AV_LOG_WARNING ? core::LogLevel::warning
                                                               : core::LogLevel::info;
  core::log(engineLevel, "video export: " + std::string(encoder) + ": " + std::string(line));
}

}  // namespace

void routeEncoderLogs() {
  static std::once_flag installed;
  std::call_once(installed, [] { av_log_set_callback(forward); });
}

}  // namespace tessaro::audio_engine::video
