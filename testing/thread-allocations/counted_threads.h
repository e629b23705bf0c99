#pragma once
// What the allocator did on the threads of the watched names while counting was on, and the threads
// they started: the counter's state, shared by the allocator wrappers (or the sanitizer's hooks) and
// the thread-start wrapper that call note() on every thread and the add-on functions that switch it
// on and off from the JavaScript thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tso::testing::allocations {

enum class Call { allocation, release, threadStart };

// A call stack, each frame as "module+0xoffset", and how many releases (or thread starts) came
// through it.
struct ReleaseStack {
  std::vector<std::string> frames;
  std::uint64_t calls = 0;
};

struct CountedThread {
  int threadId = 0;
  std::string name;
  std::uint64_t allocations = 0;
  std::uint64_t releases = 0;
  // Releases whose call stack found no room among the kept ones (0 unless thousands differ).
  std::uint64_t unkeptReleases = 0;
  // The distinct call stacks of its releases, the most frequent first.
  std::vector<ReleaseStack> releaseStacks;
  // The threads it started (pthread_create), and the distinct call stacks of those starts.
  std::uint64_t threadStarts = 0;
  std::vector<ReleaseStack> threadStartStacks;
};

// Counts the calls of every thread whose name is one of `threadNames` (kernel thread names, at most
// 15 bytes; up to 4 of them) from now on, forgetting earlier counts.
void startCounting(const std::vector<std::string>& threadNames);
// Ends the counting; what was counted until then.
std::vector<CountedThread> stopCounting();
// Called by the allocator wrappers for each call; allocates nothing and takes no lock.
void note(Call call) noexcept;

}  // namespace tso::testing::allocations
