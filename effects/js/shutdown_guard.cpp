/*
 * Holds the shutdown flag and writes the log lines for tryNapiCall, one function for each way in
 * which a guarded call can be skipped or fail.
 */
#include "effects/js/shutdown_guard.h"

#include "effects/foundation/text/outside_text.h"

namespace tessaro {

std::atomic<bool> shutdownInProgress{false};

namespace detail {

void logSkippedCall(const juce::String& name) {
  TSO_LOG(LogLevel::Debug, "Skipping " + name + " - shutdown in progress");
}

void logNapiErrorIn(const juce::String& name, const std::string& message) {
  TSO_LOG(LogLevel::Error, "NAPI error in " + name + ": " + tessaro::loggableText(message));
}

void logNativeExceptionIn(const juce::String& name, const char* text) {
  // A null text is logged as an empty one, since building a string from a null pointer is not
  // allowed.
  TSO_LOG(LogLevel::Error, "C++ exception in " + name + ": " + tessaro::loggableText(text != nullptr ? text : ""));
}

void logUnknownExceptionIn(const juce::String& name) { TSO_LOG(LogLevel::Fatal, "Unknown exception in " + name); }

}  // namespace detail
}  // namespace tessaro
