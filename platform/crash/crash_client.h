#pragma once
// The crash-report client library ("sentry.dll" on the platform, libsentry.so here), loaded at run
// time by absolute path only, so that a library planted in the search path or the working folder
// never runs. A client exposes the library's C calls the analysis program uses; a library that lacks
// one of them is refused.
#include <cstdint>
#include <string>

#include "platform/os/processes/dynamic_library.h"

namespace tessaro::platform::crash {

// The library's value handle: 64 bits passed by value.
using Value = std::uint64_t;

// The library's message levels.
inline constexpr int kLevelWarning = 1;
inline constexpr int kLevelError = 2;

struct ClientCalls {
  void* (*optionsNew)() = nullptr;
  void (*optionsSetDsn)(void*, const char*) = nullptr;
  void (*optionsSetRelease)(void*, const char*) = nullptr;
  void (*optionsSetHandlerPath)(void*, const char*) = nullptr;
  void (*optionsSetDatabasePath)(void*, const char*) = nullptr;
  void (*optionsSetDebug)(void*, int) = nullptr;
  void (*optionsSetAutoSessionTracking)(void*, int) = nullptr;
  void (*optionsSetSystemCrashReporterEnabled)(void*, int) = nullptr;
  int (*init)(void*) = nullptr;
  void (*setTag)(const char*, const char*) = nullptr;
  void (*setUser)(Value) = nullptr;
  void (*removeUser)() = nullptr;
  Value (*valueNewObject)() = nullptr;
  Value (*valueNewList)() = nullptr;
  Value (*valueNewString)(const char*) = nullptr;
  Value (*valueNewInt32)(std::int32_t) = nullptr;
  Value (*valueNewDouble)(double) = nullptr;
  int (*valueSetByKey)(Value, const char*, Value) = nullptr;
  int (*valueAppend)(Value, Value) = nullptr;
  Value (*valueNewMessageEvent)(int, const char*, const char*) = nullptr;
  Value (*captureEvent)(Value) = nullptr;
  int (*flush)(std::uint64_t) = nullptr;
  int (*close)() = nullptr;
};

class CrashClient {
 public:
  // Loads the library at an absolute path and resolves every call. Throws std::system_error: EINVAL
  // for a path that is not absolute, and the loader's errors ("dlopen failed: ...", "dlsym failed:
  // ..."). The library stays loaded while the client lives.
  static CrashClient load(const std::string& absolutePath);

  const ClientCalls& calls() const noexcept { return calls_; }

 private:
  os::DynamicLibrary library_;
  ClientCalls calls_;
};

}  // namespace tessaro::platform::crash
