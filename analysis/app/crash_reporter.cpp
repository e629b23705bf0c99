/*
 * Loads and configures the crash client, then turns tags, the user, messages and failed jobs into
 * its calls. initCrashReporter returns a reporter without a client as soon as one precondition
 * fails, and logs why. The reporting methods test that pointer first, so callers can use the
 * reporter without asking whether it is enabled.
 */
#include "analysis/app/crash_reporter.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "analysis/app/worker_options.h"
#include "analysis/ipc/logger.h"

#ifndef TSO_BUILTIN_SENTRY_DSN
// Used only when the build defines none; TSO_SENTRY_DSN replaces either one at run time.
#define TSO_BUILTIN_SENTRY_DSN "https://e7b2a95d04c1f6e83a9d2b7c5e0f1a46@o0.ingest.invalid/0"
#endif

namespace tessaro::inference::app {
namespace {

void logLine(Logger::Level level, std::string_view format, const std::string& value = "") {
  Logger::instance().log(level, format, value);
}

// stat follows links, so a link to a regular file counts, while a folder or a missing path does
// not.
bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string runningProgramFolder() {
  std::error_code error;
  // The kernel's link names the program file even when it was started through a relative path or
  // the search path.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? "" : self.parent_path().string();
}

CrashReporter initCrashReporter(const CrashReporterSettings& settings) {
  CrashReporter reporter;
  std::string dsn = TSO_BUILTIN_SENTRY_DSN;
  // Unset and empty differ: unset keeps the built-in address, empty switches reporting off.
  if (const char* value = std::getenv("TSO_SENTRY_DSN")) {
    if (*value == '\0') {
      logLine(Logger::Level::Info, "crash reporting disabled (TSO_SENTRY_DSN is empty)");
      return reporter;
    }
    dsn = value;
  }
  const std::string folder = settings.programFolder.empty() ? runningProgramFolder() : settings.programFolder;
  std::unique_ptr<platform::crash::CrashClient> client;
  try {
    // Held locally until init succeeds, so every early return below also lets go of the client.
    client = std::make_unique<platform::crash::CrashClient>(platform::crash::CrashClient::load(folder + "/libsentry.so"));
  } catch (const std::system_error& error) {
    Logger::instance().log(Logger::Level::Warn, "crash reporting unavailable: libsentry.so not loadable (error {})",
                           error.code().value());
    return reporter;
  }
  const std::string handler = folder + "/crashpad_handler";
  // Checked before any options are made, so a missing handler leaves nothing half configured.
  if (!isRegularFile(handler)) {
    logLine(Logger::Level::Warn, "crash reporting unavailable: {} not found next to the worker", "crashpad_handler");
    return reporter;
  }
  const std::string base = userDataFolder();
  if (base.empty()) {
    logLine(Logger::Level::Warn, "crash reporting unavailable: no user directory for the report database");
    return reporter;
  }
  const platform::crash::ClientCalls& calls = client->calls();
  void* options = calls.optionsNew();
  calls.optionsSetDsn(options, dsn.c_str());
  calls.optionsSetRelease(options, (std::string("tessaro-inference@") + kCrashReleaseVersion).c_str());
  calls.optionsSetHandlerPath(options, handler.c_str());
  calls.optionsSetDatabasePath(options, (base + "/tessaro-sentry").c_str());
  calls.optionsSetDebug(options, settings.debug ? 1 : 0);
  calls.optionsSetAutoSessionTracking(options, 0);
  calls.optionsSetSystemCrashReporterEnabled(options, 1);
  // sentry_init takes over the options, so they must not be touched after this call.
  if (calls.init(options) != 0) {
    logLine(Logger::Level::Warn, "crash reporting unavailable: sentry_init failed");
    return reporter;
  }
  // Has to come before the tags and the user, which do nothing while client_ is null.
  reporter.client_ = std::move(client);
  reporter.setTag("component", settings.component);
  reporter.setTag("build_rev", kBuildRevision);
  reporter.setTag("device", settings.deviceName);
  reporter.setTag("worker_session", settings.sessionId);
  reporter.setUser(settings.userId);
  logLine(Logger::Level::Info, "crash reporting active, release=tessaro-inference@{}", kCrashReleaseVersion);
  return reporter;
}

// The client's own close must run while the client still exists, then it is dropped. A second
// call, such as the destructor's after an explicit close, returns at once, as does one on a
// moved-from reporter.
void CrashReporter::close() {
  if (!client_) return;
  client_->calls().close();
  client_.reset();
}

void CrashReporter::reportMessage(const std::string& text) {
  if (!client_) return;
  const platform::crash::ClientCalls& calls = client_->calls();
  calls.captureEvent(calls.valueNewMessageEvent(platform::crash::kLevelError, "tso-analyze", text.c_str()));
  // Waits so that the event can leave before a process that is about to end.
  calls.flush(2000);
}

void CrashReporter::reportJobError(const worker::JobErrorReport& report) {
  if (!client_) return;
  const platform::crash::ClientCalls& calls = client_->calls();
  // A failure without a module goes by "job" in the title, the fingerprint and the tag.
  const std::string name = report.module.empty() ? "job" : report.module;
  const platform::crash::Value event = calls.valueNewMessageEvent(platform::crash::kLevelWarning, "tso-analyze",
                                                                  (report.code + ": " + name).c_str());
  // Replaces Sentry's default grouping: failures with the same code and module form one issue,
  // however their messages differ. Code DECODE_FAILED in module key gives analyzer-job-error,
  // DECODE_FAILED, key.
  const platform::crash::Value fingerprint = calls.valueNewList();
  for (const std::string& part : {std::string("analyzer-job-error"), report.code, name}) {
    calls.valueAppend(fingerprint, calls.valueNewString(part.c_str()));
  }
  // The event takes over the list, so it is not released here; the same goes for the tags and
  // extra objects.
  calls.valueSetByKey(event, "fingerprint", fingerprint);
  const platform::crash::Value tags = calls.valueNewObject();
  calls.valueSetByKey(tags, "job.code", calls.valueNewString(report.code.c_str()));
  calls.valueSetByKey(tags, "job.module", calls.valueNewString(name.c_str()));
  calls.valueSetByKey(tags, "job.device", calls.valueNewString(report.device.c_str()));
  if (!report.fileExtension.empty()) {
    calls.valueSetByKey(tags, "job.file_ext", calls.valueNewString(report.fileExtension.c_str()));
  }
  calls.valueSetByKey(event, "tags", tags);
  const platform::crash::Value extra = calls.valueNewObject();
  calls.valueSetByKey(extra, "message", calls.valueNewString(report.message.c_str()));
  calls.valueSetByKey(extra, "job_id", calls.valueNewInt32(report.jobId));
  // A size of 0 leaves the entry out instead of reporting 0 MB; 5242880 bytes become 5.0.
  if (report.fileSizeBytes != 0) {
    calls.valueSetByKey(extra, "file_mb", calls.valueNewDouble(static_cast<double>(report.fileSizeBytes) / 1048576.0));
  }
  calls.valueSetByKey(event, "extra", extra);
  // No flush here, unlike in reportMessage, so a failed job does not hold up its thread.
  calls.captureEvent(event);
}

void CrashReporter::setTag(const std::string& key, const std::string& value) {
  if (!client_ || key.empty()) return;
  // Sentry does not accept tag values that are longer than 200 characters or contain line breaks.
  std::string cut = value.substr(0, 200);
  for (char& c : cut) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  client_->calls().setTag(key.c_str(), cut.c_str());
}

void CrashReporter::setUser(const std::string& userId) {
  if (!client_) return;
  const platform::crash::ClientCalls& calls = client_->calls();
  if (userId.empty()) {
    calls.removeUser();
    return;
  }
  const platform::crash::Value user = calls.valueNewObject();
  calls.valueSetByKey(user, "id", calls.valueNewString(userId.c_str()));
  calls.setUser(user);
}

}  // namespace tessaro::inference::app
