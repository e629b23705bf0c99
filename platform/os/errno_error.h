#pragma once
// Errors of this layer: std::system_error carrying errno and naming the POSIX call that failed.
#include <cerrno>
#include <string>
#include <system_error>

namespace tessaro::platform::os {

// The error for the current errno, e.g. "shm_open failed: No such file or directory".
inline std::system_error errnoError(const std::string& call) {
  return std::system_error(errno, std::generic_category(), call + " failed");
}

inline std::system_error errorCode(int code, const std::string& what) {
  return std::system_error(code, std::generic_category(), what);
}

}  // namespace tessaro::platform::os
