/*
 * Registers threads that name themselves in one mutex-guarded table and passes the same shortened
 * name on to the system, the signposts and the trace. Naming and prioritising act on the calling
 * thread, so each thread has to do both for itself. Table entries stay after their thread has
 * ended, until the system reuses the id. A name or priority that the system refuses does not stop
 * the thread.
 */
#include "engine/core/threads/thread_names.h"

#include <unistd.h>

#include <csignal>
#include <mutex>
#include <system_error>

#include "engine/core/trace/signposts.h"
#include "platform/os/threads/thread_identity.h"
#include "platform/os/threads/thread_priority.h"

namespace tessaro::audio_engine::core {
namespace {

struct NamedThreadTable {
  std::mutex mutex;
  std::vector<NamedThread> threads;
};

// Allocated once and not freed, so threads still running during process exit can use the table
// after static destructors have run.
NamedThreadTable& namedThreadTable() {
  static NamedThreadTable* table = new NamedThreadTable;
  return *table;
}

void remember(std::uint32_t id, std::string_view name) {
  NamedThreadTable& table = namedThreadTable();
  std::lock_guard lock(table.mutex);
  for (NamedThread& thread : table.threads) {
    if (thread.id == id) {  // an id the system reused, or a thread named twice
      thread.name = std::string(name);
      return;
    }
  }
  table.threads.push_back(NamedThread{id, std::string(name)});
}

// The default action goes in first, so the raise ends the process instead of entering this handler
// again.
void endOnAbort(int signalNumber) {
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

}  // namespace

void setThreadName(std::string_view name, std::string_view label, std::string_view key, trace::ThreadKind kind) {
  // Linux keeps 15 bytes besides the closing null; "tso.pool." takes nine of them, which leaves
  // six digits for the index.
  const std::string_view cut = name.substr(0, kThreadNameBytes);
  try {
    platform::os::setCurrentThreadName(cut);
  } catch (const std::system_error&) {
    // The system keeps no name; the trace and the signposts still get it.
  }
  remember(currentThreadId(), cut);
  setSignpostCategory(cut);
  trace::setThreadOsName(cut);
  if (!label.empty()) trace::setThreadLabel(label, key, kind);
}

std::vector<NamedThread> namedThreads() {
  NamedThreadTable& table = namedThreadTable();
  std::lock_guard lock(table.mutex);
  // Copied under the lock, so the caller can walk the list while other threads register.
  return table.threads;
}

bool isNamedThread(std::uint32_t threadId) {
  NamedThreadTable& table = namedThreadTable();
  std::lock_guard lock(table.mutex);
  for (const NamedThread& thread : table.threads) {
    if (thread.id == threadId) return true;
  }
  return false;
}

void setThreadPriority(ThreadPriority priority) {
  platform::os::ThreadPriority level = platform::os::ThreadPriority::normal;
  switch (priority) {
    case ThreadPriority::aboveNormal: level = platform::os::ThreadPriority::aboveNormal; break;
    case ThreadPriority::normal: level = platform::os::ThreadPriority::normal; break;
    case ThreadPriority::belowNormal: level = platform::os::ThreadPriority::belowNormal; break;
  }
  try {
    platform::os::setCurrentThreadPriority(level);
  } catch (const std::system_error&) {
    // Priorities are a preference: a thread that cannot get one runs on as it is.
  }
}

std::uint32_t currentThreadId() noexcept { return static_cast<std::uint32_t>(platform::os::currentThreadId()); }

std::int32_t processId() noexcept { return static_cast<std::int32_t>(::getpid()); }

void installCrashHooks() { std::signal(SIGABRT, endOnAbort); }

}  // namespace tessaro::audio_engine::core
