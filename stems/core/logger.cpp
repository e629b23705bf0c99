/*
 * Renders log messages, sends them to a callback or the console, and optionally appends them to a
 * file that is trimmed as it grows. Each message part is first rendered into a console text and a
 * plain file text; deliver then picks the sinks and has the parts joined into one line per sink.
 * The switches and the level are atomics read without a lock. callbackMutex guards the callback
 * and its flag, and outputMutex guards console writes, the file stream, its path and rotation.
 */
#include "stems/core/logger.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>

namespace tessaro::core {
namespace {

constexpr char kReset[] = "\x1b[0m";
constexpr char kWhite[] = "\x1b[37m";
constexpr char kRed[] = "\x1b[31m";
constexpr char kGreen[] = "\x1b[32m";
constexpr char kYellow[] = "\x1b[33m";
// Rotating at 30000 but keeping 25000 leaves room for 5000 more lines, so the file is not
// rewritten on each append once it is full.
constexpr std::uint64_t kRotateAtLines = 30000;
constexpr std::size_t kKeepLines = 25000;

std::atomic<int> currentLogLevel{static_cast<int>(LogLevel::INFO)};
std::atomic<bool> consoleLogging{true};
std::atomic<bool> fileLogging{false};
// Counts lines appended by this process since the path was last set, not lines the file already
// held; rotation replaces it with the number kept.
std::atomic<std::uint64_t> logFileLineCount{0};

std::mutex callbackMutex;
bool callbackLogging = false;
LogCallback logCallback;

std::mutex outputMutex;
std::string logFilePath = "log.txt";
std::ofstream logFile;

// Drops escape sequences: an escape character starts one and the next "m" ends it; without a later
// "m" the rest of the text is dropped.
void appendWithoutEscapes(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      out.push_back(text[i]);
      continue;
    }
    const std::size_t end = text.find('m', i + 1);
    if (end == std::string_view::npos) return;
    i = end;
  }
}

std::string consoleLine(LogLevel level, const std::vector<detail::RenderedPart>& parts) {
  std::string line = ansiColour(logLevelColour(level));
  line += "[";
  line += logLevelName(level);
  line += "]";
  line += kReset;
  line += " ";
  for (const auto& part : parts) {
    line += part.console;
    line += " ";
  }
  return line;
}

std::string callbackText(const std::vector<detail::RenderedPart>& parts) {
  std::string text;
  for (const auto& part : parts) {
    // Parts are stripped one by one, so an unfinished escape cannot swallow the next part. A
    // yellow integer "\x1b[33m42\x1b[0m " comes out as "42 ".
    appendWithoutEscapes(text, part.console + " ");
  }
  return text;
}

std::string fileLine(LogLevel level, const std::vector<detail::RenderedPart>& parts) {
  std::string line = "[";
  line += logLevelName(level);
  char stamp[100];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's own struct, so threads share no static buffer. A failed
  // conversion or an empty stamp gives "[INFO time_error] " instead of the time.
  if (localtime_r(&now, &local) != nullptr && std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local) > 0) {
    line += " ";
    line += stamp;
    line += "] ";
  } else {
    line += " time_error] ";
  }
  for (const auto& part : parts) {
    line += part.file;
    line += " ";
  }
  return line;
}

void writeConsoleLine(LogLevel level, const std::string& line) {
  std::FILE* stream = level < LogLevel::ERROR ? stdout : stderr;
  std::lock_guard lock(outputMutex);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

// With outputMutex held.
void rotateLocked() {
  if (!fileLogging.load(std::memory_order_relaxed) || !logFile.is_open()) return;
  logFile.close();
  std::vector<std::string> lines;
  {
    std::ifstream in(logFilePath);
    for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  }
  logFile.open(logFilePath, std::ios::out | std::ios::trunc);
  if (!logFile.is_open()) {
    // Written straight to std::cerr: a log call here would try to take outputMutex again on the
    // thread that holds it.
    std::cerr << kRed << "[Logger ERROR] Failed to reopen log file for rotation: " << logFilePath << kReset
              << std::endl;
    return;
  }
  // With 30000 lines in the file, first is 5000 and the last 25000 are written back; with 25000 or
  // fewer, first is 0 and all stay.
  const std::size_t first = lines.size() > kKeepLines ? lines.size() - kKeepLines : 0;
  for (std::size_t i = first; i < lines.size(); ++i) logFile << lines[i] << '\n';
  logFile.flush();
  logFileLineCount.store(lines.size() - first);
}

}  // namespace

void setLogLevel(LogLevel level) { currentLogLevel.store(static_cast<int>(level), std::memory_order_relaxed); }
LogLevel logLevel() { return static_cast<LogLevel>(currentLogLevel.load(std::memory_order_relaxed)); }
bool shouldLog(LogLevel level) {
  return currentLogLevel.load(std::memory_order_relaxed) <= static_cast<int>(level);
}
void setConsoleLogging(bool enabled) { consoleLogging.store(enabled, std::memory_order_relaxed); }

void setLogCallback(LogCallback callback) {
  std::lock_guard lock(callbackMutex);
  logCallback = std::move(callback);
  callbackLogging = true;
}

void clearLogCallback() {
  std::lock_guard lock(callbackMutex);
  logCallback = nullptr;
  callbackLogging = false;
}

bool hasLogCallback() {
  std::lock_guard lock(callbackMutex);
  return callbackLogging && static_cast<bool>(logCallback);
}

void setFileLogging(bool enabled) { fileLogging.store(enabled, std::memory_order_relaxed); }

// Closing the stream makes the next append open the new path; nothing is opened or created here.
void setLogFilePath(const std::string& path) {
  std::lock_guard lock(outputMutex);
  if (logFile.is_open()) logFile.close();
  logFilePath = path;
  logFileLineCount.store(0);
}

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::TRACE: return "TRACE";
    case LogLevel::DEBUG: return "DEBUG";
    case LogLevel::INFO: return "INFO";
    case LogLevel::WARNING: return "WARNING";
    case LogLevel::ERROR: return "ERROR";
    case LogLevel::CRITICAL: return "CRITICAL";
  }
  return "LOG";
}

int logLevelColour(LogLevel level) {
  switch (level) {
    case LogLevel::TRACE: return 6;
    case LogLevel::DEBUG: return 4;
    case LogLevel::INFO: return 2;
    case LogLevel::WARNING: return 3;
    case LogLevel::ERROR:
    case LogLevel::CRITICAL: return 1;
  }
  return 5;
}

// The index is the logger's own, not the last digit of the ANSI code: 5 gives code 37 and 6 gives
// code 35.
const char* ansiColour(int colourIndex) {
  switch (colourIndex) {
    case 1: return "\x1b[31m";
    case 2: return "\x1b[32m";
    case 3: return "\x1b[33m";
    case 4: return "\x1b[34m";
    case 5: return "\x1b[37m";
    case 6: return "\x1b[35m";
    default: return kReset;
  }
}

// Tests again under the lock, because the callback may have been cleared since hasLogCallback
// returned; the message is then dropped.
void forwardToLogCallback(LogLevel level, const std::string& message) {
  std::lock_guard lock(callbackMutex);
  if (callbackLogging && logCallback) logCallback(logLevelName(level), message);
}

void appendToLogFile(const std::string& line) {
  if (!fileLogging.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(outputMutex);
  if (!logFile.is_open()) {
    // Opened on first use and in append mode, so earlier content stays. If it fails the line is
    // dropped and the next call tries again.
    logFile.open(logFilePath, std::ios::out | std::ios::app);
    if (!logFile.is_open()) return;
  }
  logFile << line << '\n';
  logFile.flush();
  if (++logFileLineCount >= kRotateAtLines) rotateLocked();
}

namespace detail {

void renderText(RenderedPart& part, std::string_view text) {
  part.console.assign(text);
  part.file.assign(text);
}

void renderStringValue(RenderedPart& part, std::string_view text, bool error, bool characterPointer) {
  part.console = error ? kRed : (characterPointer ? kWhite : kGreen);
  part.console.append(text);
  part.console += kReset;
  part.file.assign(text);
}

void renderInteger(RenderedPart& part, long long value) {
  const std::string number = std::to_string(value);
  part.console = kYellow + number + kReset;
  part.file = number;
}

void renderUnsigned(RenderedPart& part, unsigned long long value) {
  const std::string number = std::to_string(value);
  part.console = kYellow + number + kReset;
  part.file = number;
}

// The console shows 0.00005 as 5.00000e-05, because six fixed decimals would keep just two digits
// of it; zero and larger values stay fixed, so 0.5 prints 0.500000. The file uses the stream's
// default format, 5e-05 and 0.5.
void renderDouble(RenderedPart& part, double value) {
  std::ostringstream console;
  const double magnitude = std::fabs(value);
  if (magnitude > 0.0 && magnitude < 0.0001) {
    console << std::scientific << std::setprecision(5) << value;
  } else {
    console << std::fixed << std::setprecision(6) << value;
  }
  part.console = kYellow + console.str() + kReset;
  std::ostringstream file;
  file << value;
  part.file = file.str();
}

void renderBool(RenderedPart& part, bool value) {
  part.console = std::string(kYellow) + (value ? "true" : "false") + kReset;
  part.file = value ? "true" : "false";
}

void renderUnwritable(RenderedPart& part) { part.file = "[non-streamable_type]"; }

void deliver(LogLevel level, const std::vector<RenderedPart>& parts, bool unmuted) {
  const bool console = consoleLogging.load(std::memory_order_relaxed);
  // An installed callback replaces the console. With the console switched off it receives only
  // unmuted messages; others skip this branch and can still reach the file.
  if (hasLogCallback() && (unmuted || console)) {
    forwardToLogCallback(level, callbackText(parts));
    if (unmuted) appendToLogFile(fileLine(level, parts));
    return;
  }
  if (console || unmuted) writeConsoleLine(level, consoleLine(level, parts));
  if (fileLogging.load(std::memory_order_relaxed)) appendToLogFile(fileLine(level, parts));
}

}  // namespace detail
}  // namespace tessaro::core
