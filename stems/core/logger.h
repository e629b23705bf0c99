#pragma once
// The stem engine's process-wide logger. A message is a level and a list of parts; it goes to an
// installed callback, else to the console (standard output below ERROR, standard error from ERROR,
// with ANSI colours), and to a text file while the file sink is on (nothing in the system turns it
// on). Every logging statement tests the level first: use TSO_STEM_LOG, which evaluates no part of a
// message below the current level.
//
// Parts: a string literal is written as it is; a character pointer, a std::string or a
// std::string_view as a coloured text value; integers, doubles and bools as yellow values; stream
// manipulators (std::fixed, std::setprecision) render nothing; any other type renders nothing on
// the console and "[non-streamable_type]" in the file. Each part is followed by one blank.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tessaro::core {

enum class LogLevel : std::int32_t { TRACE = 0, DEBUG = 1, INFO = 2, WARNING = 3, ERROR = 4, CRITICAL = 5 };

// Takes the level's name and the message text without colour codes. It runs with the callback lock
// held: it must not log, install or remove a callback.
using LogCallback = std::function<void(const std::string& level, const std::string& message)>;

void setLogLevel(LogLevel level);
LogLevel logLevel();
// The level test of every logging statement: current level <= level.
bool shouldLog(LogLevel level);
void setConsoleLogging(bool enabled);
void setLogCallback(LogCallback callback);
void clearLogCallback();
bool hasLogCallback();
// The file sink; off unless switched on here ("log.txt" in the current directory by default).
void setFileLogging(bool enabled);
void setLogFilePath(const std::string& path);

const char* logLevelName(LogLevel level);
int logLevelColour(LogLevel level);
const char* ansiColour(int colourIndex);

// Calls the callback, under the callback lock, when one is installed and callbacks are on.
void forwardToLogCallback(LogLevel level, const std::string& message);
// Appends one line while the file sink is on; rotates the file at 30000 lines to its last 25000.
void appendToLogFile(const std::string& line);

namespace detail {

struct RenderedPart {
  std::string console;  // with colour codes, without the trailing blank
  std::string file;
};

void renderText(RenderedPart& part, std::string_view text);
void renderStringValue(RenderedPart& part, std::string_view text, bool error, bool characterPointer);
void renderInteger(RenderedPart& part, long long value);
void renderUnsigned(RenderedPart& part, unsigned long long value);
void renderDouble(RenderedPart& part, double value);
void renderBool(RenderedPart& part, bool value);
void renderUnwritable(RenderedPart& part);

template <typename T>
RenderedPart render(LogLevel level, const T& value) {
  using Plain = std::remove_cvref_t<T>;
  const bool error = level >= LogLevel::ERROR;
  RenderedPart part;
  if constexpr (std::is_array_v<Plain> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<Plain>>, char>) {
    renderText(part, std::string_view(value));
  } else if constexpr (std::is_same_v<Plain, const char*> || std::is_same_v<Plain, char*>) {
    renderStringValue(part, value == nullptr ? std::string_view("(null)") : std::string_view(value), error, true);
  } else if constexpr (std::is_same_v<Plain, std::string> || std::is_same_v<Plain, std::string_view>) {
    renderStringValue(part, value, error, false);
  } else if constexpr (std::is_same_v<Plain, bool>) {
    renderBool(part, value);
  } else if constexpr (std::is_integral_v<Plain> && std::is_signed_v<Plain>) {
    renderInteger(part, value);
  } else if constexpr (std::is_integral_v<Plain>) {
    renderUnsigned(part, value);
  } else if constexpr (std::is_floating_point_v<Plain>) {
    renderDouble(part, static_cast<double>(value));
  } else {
    // Manipulators and every other type: nothing on the console, a marker in the file.
    renderUnwritable(part);
  }
  return part;
}

void deliver(LogLevel level, const std::vector<RenderedPart>& parts, bool unmuted);

}  // namespace detail

// Logs without testing the level (TSO_STEM_LOG tests it); obeys the console switch.
template <typename... Parts>
void log(LogLevel level, const Parts&... parts) {
  std::vector<detail::RenderedPart> rendered;
  rendered.reserve(sizeof...(Parts));
  (rendered.push_back(detail::render(level, parts)), ...);
  detail::deliver(level, rendered, false);
}

// As log, but reaches the console whatever the console switch says.
template <typename... Parts>
void logUnmuted(LogLevel level, const Parts&... parts) {
  std::vector<detail::RenderedPart> rendered;
  rendered.reserve(sizeof...(Parts));
  (rendered.push_back(detail::render(level, parts)), ...);
  detail::deliver(level, rendered, true);
}

template <typename... Parts>
void logDebug(const Parts&... parts) {
  if (shouldLog(LogLevel::DEBUG)) log(LogLevel::DEBUG, parts...);
}

template <typename... Parts>
void logError(const Parts&... parts) {
  if (shouldLog(LogLevel::ERROR)) log(LogLevel::ERROR, parts...);
}

}  // namespace tessaro::core

// The logging statement: tests the level before any part is evaluated.
#define TSO_STEM_LOG(level, ...)                                                   \
  do {                                                                             \
    if (::tessaro::core::shouldLog(level)) ::tessaro::core::log(level, __VA_ARGS__); \
  } while (false)

#define TSO_STEM_LOG_UNMUTED(level, ...)                                                   \
  do {                                                                                     \
    if (::tessaro::core::shouldLog(level)) ::tessaro::core::logUnmuted(level, __VA_ARGS__); \
  } while (false)
