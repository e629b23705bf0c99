#include "effects/pluginhost/client/rate_limited_logger.h"

#include "effects/foundation/logging/logger.h"

namespace tessaro {

void RateLimitedLogger::writeToLog(LogLevel level, const juce::String& text) {
  int written = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    const juce::Time now = juce::Time::getCurrentTime();
    if (now - lastWrite_ <= interval_ || count_ <= 0) return;
    written = count_;
    lastWrite_ = now;
    count_ = 0;
  }
  if (Logger::IsEnabled(level))
    Logger::instance().Write(level, "tessaro::RateLimitedLogger::writeToLog", text + " (" + juce::String(written) + ")");
}

}  // namespace tessaro
