#pragma once
// Lines of audio threads: formatted into a fixed buffer and posted through the logger's real-time
// slots, so that they never block. An error that can recur on every block passes a limit, which lets
// one line per interval through.
#include <cstdio>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/logging/realtime_log_limit.h"

namespace tessaro {

template <typename... Args>
void writeRealtimeLine(LogLevel level, const char* function, const char* format, Args... args) noexcept {
  if (!Logger::IsEnabled(level)) return;
  if constexpr (sizeof...(Args) == 0) {
    Logger::WriteRealtime(level, function, format);
  } else {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    Logger::WriteRealtime(level, function, text);
  }
}

template <typename... Args>
void writeRealtimeLine(RealtimeLogLimit& limit, LogLevel level, const char* function, const char* format,
                       Args... args) noexcept {
  if (Logger::IsEnabled(level) && limit.allow()) writeRealtimeLine(level, function, format, args...);
}

}  // namespace tessaro
