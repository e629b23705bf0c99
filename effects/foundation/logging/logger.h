#pragma once
// The one process-wide log of the effects library. Lines name their time, level, thread and calling
// function; they go to standard output at once when asked, and to a log file that the logger thread
// appends to every quarter of a second and rewrites once it holds 100 lines more than it keeps.
//
// Audio threads never take the logger's mutex: they post into 32 lock-free slots that the logger
// thread drains every 10 ms (a post that finds every slot taken is dropped), and a thread that joined
// the "Pro Audio" class is routed there even when it calls Write.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include <juce_core/juce_core.h>

#include "effects/foundation/logging/log_level.h"

namespace tessaro {

class Logger : public juce::Thread {
 public:
  static constexpr int kRealtimeSlotCount = 32;
  // Lines waiting while there is no file to receive them are capped at this many, the oldest going;
  // a later Initialize that names a file receives them.
  static constexpr std::size_t kPendingLinesWithoutFile = 1000;

  ~Logger() override;

  static Logger& instance();

  // Opens or reopens the log and replaces every setting. A linesKept of 0 keeps every line: the file
  // only grows, and no history is held.
  static void Initialize(const std::string& path, LogLevel level, std::uint64_t linesKept, bool console, bool file,
                         bool keepPrevious);
  static bool IsEnabled(LogLevel level);
  // The lock-free post for audio threads: no lock, no allocation; logged at WARN.
  static void WriteRealtime(const char* function, const char* text);
  // The same post at the level that the line is given elsewhere (ERROR, INFO, ...).
  static void WriteRealtime(LogLevel level, const char* function, const char* text);
  // Marks the calling thread as real-time: its Write calls go through the real-time slots.
  static void markCurrentThreadRealtime();
  static bool isCurrentThreadRealtime();

  void Write(LogLevel level, const std::string& function, const juce::String& message);
  // Writes the posted lines out; when it returns, every line posted before it began is pending.
  void DrainRealtimeSlots();
  void Flush(bool trim);
  juce::String FormatLine(LogLevel level, const std::string& function, const juce::String& message) const;

  void run() override;

 private:
  struct RealtimeSlot {
    std::atomic<std::int32_t> state{0};  // 0 free, 1 claimed, 2 ready
    LogLevel level = LogLevel::Info;
    char function[64] = {};
    char text[256] = {};
  };

  Logger();
  static void postRealtime(LogLevel level, const char* function, const char* text);
  // Whether a line of this level is logged: after Initialize and at the minimum level or above.
  bool takes(LogLevel level) const;
  void writeLine(LogLevel level, const std::string& function, const juce::String& message);
  bool fileTargetLocked() const;
  void reportOpenFailuresLocked(bool failedNow);

  std::deque<std::string> history_;
  std::deque<std::string> pending_;
  mutable std::mutex mutex_;
  std::mutex drainMutex_;  // held over a drain, so that a second drainer waits for the lines the first took
  juce::String mainThreadIdText_;
  std::atomic<std::int64_t> mainThreadId_{-1};
  std::atomic<std::int32_t> minimumLevel_{std::int32_t(LogLevel::Info)};
  std::uint64_t linesKept_ = 250;
  juce::File logFile_;
  std::atomic<bool> initialised_{false};
  bool consoleOutput_ = false;
  bool fileOutput_ = true;
  std::array<RealtimeSlot, kRealtimeSlotCount> realtimeSlots_;
};

// The calling thread's id in decimal.
juce::String currentThreadIdText();

// "ns::Class::method" out of a compiler's function signature; the whole text when no qualified name
// stands directly before a parenthesis.
std::string shortFunctionName(const std::string& signature);

}  // namespace tessaro

// Writes one line from the calling function, building the message only when the level is enabled.
#define TSO_LOG(level, message)                                                                        \
  do {                                                                                                 \
    if (::tessaro::Logger::IsEnabled(level))                                                           \
      ::tessaro::Logger::instance().Write(level, ::tessaro::shortFunctionName(__PRETTY_FUNCTION__),    \
                                          juce::String(message));                                      \
  } while (false)
