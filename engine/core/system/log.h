#pragma once
// The engine's one log: every area writes lines through core::log, which hands them to one
// process-wide sink. Lines carry no time stamp, thread or source location; callers put whatever
// context they need into the text.
#include <cstdint>
#include <functional>
#include <string_view>

namespace tessaro::audio_engine::core {

enum class LogLevel : std::int32_t {
  debug = 0,
  info = 1,
  warning = 2,
  error = 3,
};

// The text is only valid during the call and need not be NUL-terminated.
using LogSink = std::function<void(LogLevel, std::string_view)>;

// Writes one line; lines below info are dropped before the sink sees them.
void log(LogLevel level, std::string_view text);

// True when a line of this level would reach the sink; ask before building an expensive text.
bool logEnabled(LogLevel level);

// The sink installed at module load: "[audio-engine] <level>: <text>\n" on standard error.
void defaultLogSink(LogLevel level, std::string_view text);

// The printed name of a level ("debug", "info", "warning", "error"; "?" for any other value).
const char* logLevelName(LogLevel level);

}  // namespace tessaro::audio_engine::core
