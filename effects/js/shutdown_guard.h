#pragma once
// The add-on's shutdown flag and the one guarded way in which native code calls into JavaScript
// outside a JavaScript call (message handlers, asynchronous completions). Once shutdown has begun,
// nothing reaches JavaScript; whatever a call throws is logged and swallowed.
#include <atomic>
#include <exception>

#include <napi.h>

#include "effects/foundation/logging/logger.h"

namespace tessaro {

// Cleared when the module initialises; set by the environment clean-up and the exit functions.
// Read on the audio device's thread as well.
extern std::atomic<bool> shutdownInProgress;

inline bool shutdownBegun() noexcept { return shutdownInProgress.load(); }

namespace detail {
void logSkippedCall(const juce::String& name);
void logNapiErrorIn(const juce::String& name, const std::string& message);
void logNativeExceptionIn(const juce::String& name, const char* text);
void logUnknownExceptionIn(const juce::String& name);
}  // namespace detail

// Runs `body`, a call into JavaScript, unless shutdown has begun. Nothing escapes, so no JavaScript
// exception stays pending for the caller.
template <typename Body>
void tryNapiCall(const juce::String& name, Body&& body) noexcept {
  if (shutdownBegun()) {
    detail::logSkippedCall(name);
    return;
  }
  try {
    body();
  } catch (const Napi::Error& error) {
    detail::logNapiErrorIn(name, error.Message());
  } catch (const std::exception& error) {
    detail::logNativeExceptionIn(name, error.what());
  } catch (...) {
    detail::logUnknownExceptionIn(name);
  }
}

}  // namespace tessaro
