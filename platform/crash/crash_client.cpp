/*
 * Opens the crash-report library from an absolute path and fills a table of typed function
 * pointers, one symbol lookup per entry. The path is checked first, then the library is opened,
 * then the calls are resolved. A failure on the way leaves as an exception, so a caller gets a
 * client with the whole table filled or no client.
 */
#include "platform/crash/crash_client.h"

#include <cerrno>
#include <system_error>

namespace tessaro::platform::crash {
namespace {

// Function is deduced from the slot, so the cast gives the pointer whatever signature ClientCalls
// declares. A lookup by name can't check it; the declaration there has to match the library's C
// function.
template <typename Function>
void resolve(const os::DynamicLibrary& library, Function*& slot, const char* name) {
  slot = reinterpret_cast<Function*>(library.requireSymbol(name));
}

}  // namespace

CrashClient CrashClient::load(const std::string& absolutePath) {
  // The empty test comes first because front() needs a character. A bare "libsentry.so" is refused
  // here, before the loader could search for it.
  if (absolutePath.empty() || absolutePath.front() != '/') {
    throw std::system_error(EINVAL, std::generic_category(), "crash client path is not absolute: " + absolutePath);
  }
  CrashClient client;
  client.library_ = os::DynamicLibrary::open(absolutePath);
  const os::DynamicLibrary& library = client.library_;
  ClientCalls& c = client.calls_;
  resolve(library, c.optionsNew, "sentry_options_new");
  resolve(library, c.optionsSetDsn, "sentry_options_set_dsn");
  resolve(library, c.optionsSetRelease, "sentry_options_set_release");
  resolve(library, c.optionsSetHandlerPath, "sentry_options_set_handler_path");
  resolve(library, c.optionsSetDatabasePath, "sentry_options_set_database_path");
  resolve(library, c.optionsSetDebug, "sentry_options_set_debug");
  resolve(library, c.optionsSetAutoSessionTracking, "sentry_options_set_auto_session_tracking");
  resolve(library, c.optionsSetSystemCrashReporterEnabled, "sentry_options_set_system_crash_reporter_enabled");
  resolve(library, c.init, "sentry_init");
  resolve(library, c.setTag, "sentry_set_tag");
  resolve(library, c.setUser, "sentry_set_user");
  resolve(library, c.removeUser, "sentry_remove_user");
  resolve(library, c.valueNewObject, "sentry_value_new_object");
  resolve(library, c.valueNewList, "sentry_value_new_list");
  resolve(library, c.valueNewString, "sentry_value_new_string");
  resolve(library, c.valueNewInt32, "sentry_value_new_int32");
  resolve(library, c.valueNewDouble, "sentry_value_new_double");
  resolve(library, c.valueSetByKey, "sentry_value_set_by_key");
  resolve(library, c.valueAppend, "sentry_value_append");
  resolve(library, c.valueNewMessageEvent, "sentry_value_new_message_event");
  resolve(library, c.captureEvent, "sentry_capture_event");
  resolve(library, c.flush, "sentry_flush");
  resolve(library, c.close, "sentry_close");
  return client;
}

}  // namespace tessaro::platform::crash
