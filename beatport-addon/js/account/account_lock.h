#pragma once
#include <mutex>

namespace bridge {

// One lock for the whole process, both service kinds: logins, logouts and the storage removals
// never overlap.
inline std::mutex& accountLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace bridge
