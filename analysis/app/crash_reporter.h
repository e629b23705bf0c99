#pragma once
// Crash and failed-job reports through the crash-report client library, which lies beside the
// program (libsentry.so) with its handler program (crashpad_handler). Optional: without the library,
// the handler or a folder for the report database, or with TSO_SENTRY_DSN set empty, every call does
// nothing.
#include <memory>
#include <optional>
#include <string>

#include "analysis/worker/job_error_report.h"
#include "platform/crash/crash_client.h"

namespace tessaro::inference::app {

struct CrashReporterSettings {
  std::string component;  // "tso-analyze"
  std::string sessionId;
  std::string deviceName;
  std::string userId;
  bool debug = false;
  // The folder the library and handler are looked for in; empty: the running program's folder.
  std::string programFolder;
};

inline constexpr const char* kCrashReleaseVersion = "0.2.26";
inline constexpr const char* kBuildRevision = "5d244e774061";

class CrashReporter {
 public:
  CrashReporter() = default;
  CrashReporter(CrashReporter&&) noexcept = default;
  CrashReporter& operator=(CrashReporter&&) noexcept = default;
  ~CrashReporter() { close(); }

  bool enabled() const noexcept { return client_ != nullptr; }
  void close();
  // An error event, then a flush of up to 2 s.
  void reportMessage(const std::string& text);
  // A warning event for a failed job; any thread.
  void reportJobError(const worker::JobErrorReport& report);
  // Cut to 200 bytes, line breaks as blanks; nothing for an empty key.
  void setTag(const std::string& key, const std::string& value);
  // An empty id removes the user.
  void setUser(const std::string& userId);

 private:
  friend CrashReporter initCrashReporter(const CrashReporterSettings& settings);
  std::unique_ptr<platform::crash::CrashClient> client_;
};

CrashReporter initCrashReporter(const CrashReporterSettings& settings);

// The folder of the running program file (/proc/self/exe), not argv[0].
std::string runningProgramFolder();

}  // namespace tessaro::inference::app
