#include "platform/os/threads/thread_identity.h"

#include <pthread.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <unordered_map>

#include "platform/os/errno_error.h"

namespace tessaro::platform::os {
namespace {

// Names of every thread that set one, for reports written by another thread.
class NameRegistry {
 public:
  static NameRegistry& instance() {
    static NameRegistry* registry = new NameRegistry;  // outlives every thread's own record
    return *registry;
  }
  void set(pid_t threadId, const std::string& name) {
    std::lock_guard lock(mutex_);
    names_[threadId] = name;
  }
  void remove(pid_t threadId) {
    std::lock_guard lock(mutex_);
    names_.erase(threadId);
  }
  std::optional<std::string> find(pid_t threadId) {
    std::lock_guard lock(mutex_);
    const auto found = names_.find(threadId);
    if (found == names_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<pid_t, std::string> names_;
};

struct ThreadRecord {
  std::string fullName;
  bool named = false;       // set through this layer
  bool registered = false;  // known to the registry
  ~ThreadRecord() {
    if (registered) NameRegistry::instance().remove(currentThreadId());
  }
};

thread_local ThreadRecord record;

std::optional<std::string> kernelNameOf(pid_t threadId) {
  std::ifstream comm("/proc/self/task/" + std::to_string(threadId) + "/comm");
  std::string name;
  if (!comm || !std::getline(comm, name)) return std::nullopt;
  return name;
}

}  // namespace

pid_t currentThreadId() noexcept { return ::gettid(); }

std::string_view kernelThreadName(std::string_view name) noexcept {
  if (name.size() <= kKernelThreadNameLength) return name;
  std::size_t length = kKernelThreadNameLength;
  // A continuation byte at the cut means the character before it would be split.
  while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  return name.substr(0, length);
}

void setCurrentThreadName(std::string_view fullName) {
  const std::string kernelName(kernelThreadName(fullName));
  if (const int rc = ::pthread_setname_np(::pthread_self(), kernelName.c_str()); rc != 0) {
    throw errorCode(rc, "pthread_setname_np failed");
  }
  record.fullName.assign(fullName);
  record.named = true;
  NameRegistry::instance().set(currentThreadId(), record.fullName);
  record.registered = true;
}

const std::string& currentThreadName() {
  if (!record.named) {
    // Read each time: code outside this layer may rename the thread directly.
    char name[kKernelThreadNameLength + 1] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    record.fullName = name;
  }
  return record.fullName;
}

std::optional<std::string> threadName(pid_t threadId) {
  if (auto name = NameRegistry::instance().find(threadId)) return name;
  return kernelNameOf(threadId);
}

}  // namespace tessaro::platform::os
