#pragma once
// fxrack's asynchronous worker: the shared safe worker whose guarded completion logs what it caught
// and stays silent once the add-on's shutdown has begun.
#include <string>

#include "addon-common/safe_async_worker.h"
#include "effects/foundation/logging/logger.h"
#include "effects/foundation/text/outside_text.h"
#include "effects/js/shutdown_guard.h"

namespace tessaro {

struct LoggingCompletionReport {
  static bool shutdownBegun() noexcept { return tessaro::shutdownBegun(); }
  static void napiError(const char* where, const std::string& message) noexcept {
    write(LogLevel::Error, where, "Napi error occured: " + tessaro::loggableText(message));
  }
  static void nativeException(const char* where, const std::string& message) noexcept {
    write(LogLevel::Error, where, "C++ exception occured: " + tessaro::loggableText(message));
  }
  static void unknownException(const char* where) noexcept {
    write(LogLevel::Fatal, where, "Unknown exception occured");
  }

 private:
  // The line names the completion that failed (SafeAsyncWorker::OnOK or ::OnError), not this helper.
  static void write(LogLevel level, const char* where, const juce::String& text) noexcept {
    if (Logger::IsEnabled(level)) Logger::instance().Write(level, where, text);
  }
};

}  // namespace tessaro

using FxrackSafeAsyncWorker = BasicSafeAsyncWorker<tessaro::LoggingCompletionReport>;
