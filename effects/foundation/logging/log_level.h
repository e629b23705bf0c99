#pragma once
#include <cstdint>

namespace tessaro {

enum class LogLevel : std::int32_t {
  Audio = 0,
  Trace = 1,
  Debug = 2,
  Info = 3,
  Warn = 4,
  Error = 5,
  Fatal = 6,
};

// The five-character name written into every line; five blanks for a value outside the enumeration.
inline const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Audio: return "AUDIO";
    case LogLevel::Trace: return "TRACE";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO ";
    case LogLevel::Warn: return "WARN ";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Fatal: return "FATAL";
  }
  return "     ";
}

}  // namespace tessaro
