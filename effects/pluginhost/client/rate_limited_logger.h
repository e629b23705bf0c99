#pragma once
// A log line that may repeat often: at most one line per interval is written, telling how many calls
// it stands for (the calls since the previous written line, this one included).
#include <mutex>

#include <juce_core/juce_core.h>

#include "effects/foundation/logging/log_level.h"

namespace tessaro {

class RateLimitedLogger {
 public:
  explicit RateLimitedLogger(juce::RelativeTime interval) : interval_(interval) {}

  // Counts the call; writes the text followed by " (" count ")" when the interval has passed since
  // the last written line (the first call always writes).
  void writeToLog(LogLevel level, const juce::String& text);

 private:
  const juce::RelativeTime interval_;
  std::mutex mutex_;
  int count_ = 0;
  juce::Time lastWrite_;
};

}  // namespace tessaro
