#include "effects/js/shutdown_guard.h"

namespace tessaro {

std::atomic<bool> shutdownInProgress{false};

namespace detail {

void logSkippedCall(const juce::String& name) {
  TSO_LOG(LogLevel::Debug, "Skipping " + name + " - shutdown in progress");
}

void logNapiErrorIn(const juce::String& name, const std::string& message) {
  TSO_LOG(LogLevel::Error, "NAPI error in " + name + ": " + juce::String::fromUTF8(message.c_str()));
}

void logNativeExceptionIn(const juce::String& name, const char* text) {
  TSO_LOG(LogLevel::Error, "C++ exception in " + name + ": " + juce::String::fromUTF8(text));
}

void logUnknownExceptionIn(const juce::String& name) { TSO_LOG(LogLevel::Fatal, "Unknown exception in " + name); }

}  // namespace detail
}  // namespace tessaro
