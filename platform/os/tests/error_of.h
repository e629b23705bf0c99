#pragma once
// The errno a call of this layer fails with, or 0 when it succeeds.
#include <system_error>

namespace tessaro::platform::os::testing {

inline int errorOf(auto&& call) {
  try {
    call();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

}  // namespace tessaro::platform::os::testing
