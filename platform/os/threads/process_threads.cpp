#include "platform/os/threads/process_threads.h"

#include <dirent.h>
#include <time.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>

#include "platform/os/threads/thread_identity.h"

namespace tessaro::platform::os {
namespace {

// The kernel's clock id for a thread's CPU time (what pthread_getcpuclockid gives for a pthread):
// the inverted id shifted by three, the per-thread bit and the scheduler clock.
clockid_t threadCpuClock(pid_t id) noexcept {
  constexpr clockid_t kPerThread = 4;
  constexpr clockid_t kScheduler = 2;
  return static_cast<clockid_t>(~static_cast<unsigned>(id) << 3) | kPerThread | kScheduler;
}

// Field 22 of /proc/self/task/<id>/stat (starttime); the name in parentheses before it may hold
// blanks and parentheses, so the fields are counted after its last ')'.
std::optional<std::uint64_t> startTimeOf(pid_t id) {
  std::ifstream file("/proc/self/task/" + std::to_string(id) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), {});
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(stat).substr(close + 1);
  // After the name come the fields from 3 (state) on; starttime is the 20th of them.
  for (int field = 3; field < 22; ++field) {
    const std::size_t blank = rest.find_first_not_of(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(blank);
    rest.remove_prefix(std::min(rest.find(' '), rest.size()));
  }
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  std::uint64_t start = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), start);
  if (error != std::errc() || end == rest.data()) return std::nullopt;
  return start;
}

}  // namespace

std::vector<ProcessThread> processThreads() {
  std::vector<ProcessThread> threads;
  std::unique_ptr<DIR, int (*)(DIR*)> task(::opendir("/proc/self/task"), &::closedir);
  if (!task) return threads;
  while (const dirent* entry = ::readdir(task.get())) {
    const std::string_view name(entry->d_name);
    pid_t id = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (error != std::errc() || end != name.data() + name.size()) continue;  // "." and ".."
    const std::optional<std::uint64_t> start = startTimeOf(id);
    std::optional<std::string> threadNameNow = threadName(id);
    if (!start || !threadNameNow) continue;  // ended meanwhile
    threads.push_back(ProcessThread{id, std::move(*threadNameNow), *start});
  }
  return threads;
}

std::optional<std::int64_t> threadCpuTime(pid_t id) noexcept {
  timespec used{};
  if (id <= 0 || ::clock_gettime(threadCpuClock(id), &used) != 0) return std::nullopt;
  return static_cast<std::int64_t>(used.tv_sec) * 1'000'000'000 + used.tv_nsec;
}

}  // namespace tessaro::platform::os
