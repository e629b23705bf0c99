#pragma once
// Collects the stem engine's log lines through its callback for one test, at a chosen level.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "stems/core/logger.h"

namespace tessaro::core::testing {

struct LogLine {
  std::string level;
  std::string text;  // the callback text: each part followed by one blank
};

class LogCapture {
 public:
  explicit LogCapture(LogLevel level = LogLevel::TRACE) {
    setLogLevel(level);
    setLogCallback([this](const std::string& lineLevel, const std::string& text) {
      std::lock_guard lock(mutex_);
      lines_.push_back({lineLevel, text});
    });
  }
  ~LogCapture() {
    clearLogCallback();
    setLogLevel(LogLevel::INFO);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // Lines of this level whose text starts with the given words (joined with single blanks).
  int count(const std::string& level, const std::string& start) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const LogLine& line) {
      return line.level == level && line.text.compare(0, start.size(), start) == 0;
    }));
  }
  bool has(const std::string& level, const std::string& start) const { return count(level, start) > 0; }
  // Any line holding the text anywhere.
  bool mentions(const std::string& text) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const LogLine& line) { return line.text.find(text) != std::string::npos; });
  }
  std::string dump() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const LogLine& line : lines_) all += line.level + ": " + line.text + "\n";
    return all;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

}  // namespace tessaro::core::testing
