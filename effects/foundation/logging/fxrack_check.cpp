/*
 * Turns a failed condition into a count, an ERROR line and a false result. Both overloads pass a
 * true condition through at once; otherwise they count first, then ask whether ERROR is enabled
 * and choose the logger's path by the calling thread.
 */
#include "effects/foundation/logging/fxrack_check.h"

#include <atomic>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/text/outside_text.h"

namespace tessaro {

namespace {

constexpr const char* kCheckFunction = "tessaro::fxrackCheck";

std::atomic<std::int64_t> failedChecks{0};

// Counts the failure; true when its line is to be written.
bool countFailure() {
  // Counted before the level is tested, so failedCheckCount() also includes failures whose line is
  // suppressed.
  failedChecks.fetch_add(1, std::memory_order_relaxed);
  return Logger::IsEnabled(LogLevel::Error);
}

}  // namespace

bool fxrackCheck(bool condition, const char* message) {
  if (condition) return true;
  if (!countFailure()) return false;
  if (Logger::isCurrentThreadRealtime())
    Logger::WriteRealtime(LogLevel::Error, kCheckFunction, message);
  else
    Logger::instance().Write(LogLevel::Error, kCheckFunction, loggableText(message != nullptr ? message : ""));
  return false;
}

bool fxrackCheck(bool condition, const juce::String& message) {
  if (condition) return true;
  if (!countFailure()) return false;
  if (Logger::isCurrentThreadRealtime())
    Logger::WriteRealtime(LogLevel::Error, kCheckFunction, message.toRawUTF8());
  else
    Logger::instance().Write(LogLevel::Error, kCheckFunction, message);
  return false;
}

std::int64_t failedCheckCount() { return failedChecks.load(std::memory_order_relaxed); }

}  // namespace tessaro
