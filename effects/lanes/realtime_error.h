#pragma once
// Error lines of audio threads: formatted into a fixed buffer and posted through the logger's
// real-time slots, at most one line per interval of the given limit, so that a fault recurring on
// every block neither blocks nor floods the log.
#include <cstdio>
#include <cstring>

#include "effects/foundation/logger.h"
#include "effects/foundation/realtime_log_limit.h"

namespace tessaro {

template <typename... Args>
void writeRealtimeLine(RealtimeLogLimit& limit, LogLevel level, const char* function, const char* format,
                       Args... args) noexcept {
  if (!Logger::IsEnabled(level) || !limit.allow()) return;
  if constexpr (sizeof...(Args) == 0) {
    Logger::WriteRealtime(level, function, format);
  } else {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    Logger::WriteRealtime(level, function, text);
  }
}

}  // namespace tessaro
