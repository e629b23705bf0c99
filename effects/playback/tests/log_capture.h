#pragma once
// Sends the process-wide log to a fresh file for one test and reads it back, real-time lines included.
#include <juce_core/juce_core.h>

#include "effects/foundation/logging/logger.h"

class LogCapture {
 public:
  explicit LogCapture(tessaro::LogLevel level = tessaro::LogLevel::Debug) {
    folder_ = juce::File::getSpecialLocation(juce::File::tempDirectory)
                  .getChildFile("tso-playback-log-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
    folder_.createDirectory();
    file_ = folder_.getChildFile("fxrack.log");
    tessaro::Logger::Initialize(file_.getFullPathName().toStdString(), level, 0, false, true, false);
  }
  // Written out before the file goes, so that no line of this test waits for the next one's file.
  ~LogCapture() {
    lines();
    folder_.deleteRecursively();
  }

  juce::StringArray lines() const {
    tessaro::Logger::instance().DrainRealtimeSlots();
    tessaro::Logger::instance().Flush(false);
    juce::StringArray result;
    file_.readLines(result);
    result.removeEmptyStrings();
    return result;
  }

  int count(const juce::String& text) const {
    int found = 0;
    for (const juce::String& line : lines()) found += line.contains(text) ? 1 : 0;
    return found;
  }

  // Lines that mark the start of an operation: the caller's name and an empty text.
  int countMarks(const juce::String& function) const {
    int found = 0;
    for (const juce::String& line : lines()) found += line.endsWith("[" + function + "] ") ? 1 : 0;
    return found;
  }

 private:
  juce::File folder_;
  juce::File file_;
};
