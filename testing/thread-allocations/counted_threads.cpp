#include "testing/thread-allocations/counted_threads.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tso::testing::allocations {
namespace {

constexpr std::size_t kNameBytes = 16;
constexpr std::size_t kNames = 4;
// Threads of the watched names counted at once; a thread counts under the name it has at each call
// (one that starts with its creator's name and renames itself is two entries).
constexpr std::size_t kThreads = 32;
constexpr std::size_t kStacks = 16;
constexpr int kFrames = 32;

using Frames = std::array<void*, kFrames>;

// Written only by the entry's own thread; read once counting has stopped.
struct Stack {
  Frames frames{};
  int depth = 0;
  std::atomic<std::uint64_t> calls{0};
};

struct Entry {
  std::atomic<int> threadId{0};
  std::size_t name = 0;
  std::atomic<std::uint64_t> allocations{0};
  std::atomic<std::uint64_t> releases{0};
  std::atomic<std::size_t> stacksTaken{0};
  std::array<Stack, kStacks> stacks;
};

std::atomic<bool> counting{false};
char watchedNames[kNames][kNameBytes] = {};
std::size_t watchedCount = 0;
std::array<Entry, kThreads> entries;
std::atomic<std::uint64_t> unplacedCalls{0};

// A call made while this thread is already inside note() (backtrace() may allocate) is not counted.
__thread int inside __attribute__((tls_model("initial-exec"))) = 0;

// The index of the calling thread's name among the watched ones, or kNames.
std::size_t watchedIndex() noexcept {
  char name[kNameBytes] = {};
  // The raw call: neither glibc's pthread_getname_np nor a sanitizer's interceptor stands between.
  if (syscall(SYS_prctl, PR_GET_NAME, name, 0, 0, 0) != 0) return kNames;
  for (std::size_t i = 0; i < watchedCount; ++i) {
    if (std::strncmp(name, watchedNames[i], kNameBytes) == 0) return i;
  }
  return kNames;
}

// Entries are claimed by their thread id and then given their name; an entry of another name is
// passed over.
Entry* entryOf(int threadId, std::size_t name) noexcept {
  for (Entry& entry : entries) {
    int seen = entry.threadId.load(std::memory_order_acquire);
    if (seen == 0) {
      if (!entry.threadId.compare_exchange_strong(seen, threadId, std::memory_order_acq_rel)) {
        if (seen == threadId && entry.name == name) return &entry;
        continue;
      }
      entry.name = name;
      return &entry;
    }
    if (seen == threadId && entry.name == name) return &entry;
  }
  return nullptr;
}

std::string frameText(void* frame) {
  Dl_info info{};
  char text[512];
  if (dladdr(frame, &info) == 0 || info.dli_fname == nullptr) {
    std::snprintf(text, sizeof text, "%p", frame);
  } else {
    // The address inside its module, as addr2line takes it (the call's return address less one).
    const auto offset = reinterpret_cast<std::uintptr_t>(frame) - reinterpret_cast<std::uintptr_t>(info.dli_fbase) - 1;
    std::snprintf(text, sizeof text, "%s+0x%zx", info.dli_fname, static_cast<std::size_t>(offset));
  }
  return text;
}

// Keeps the first distinct call stacks of a thread's releases, with how often each was seen.
void noteStack(Entry& entry) noexcept {
  Frames frames;
  const int depth = backtrace(frames.data(), kFrames);
  const std::size_t taken = std::min(entry.stacksTaken.load(std::memory_order_relaxed), kStacks);
  for (std::size_t i = 0; i < taken; ++i) {
    Stack& stack = entry.stacks[i];
    if (stack.depth == depth && std::equal(frames.begin(), frames.begin() + depth, stack.frames.begin())) {
      stack.calls.fetch_add(1);
      return;
    }
  }
  if (taken == kStacks) return;
  Stack& stack = entry.stacks[taken];
  stack.frames = frames;
  stack.depth = depth;
  stack.calls.store(1);
  entry.stacksTaken.store(taken + 1, std::memory_order_release);
}

}  // namespace

void note(Call call) noexcept {
  if (!counting.load(std::memory_order_acquire) || inside != 0) return;
  ++inside;
  if (const std::size_t name = watchedIndex(); name < kNames) {
    Entry* entry = entryOf(static_cast<int>(syscall(SYS_gettid)), name);
    if (entry == nullptr) {
      unplacedCalls.fetch_add(1);
    } else if (call == Call::allocation) {
      entry->allocations.fetch_add(1);
    } else {
      entry->releases.fetch_add(1);
      noteStack(*entry);
    }
  }
  --inside;
}

void startCounting(const std::vector<std::string>& threadNames) {
  if (threadNames.empty() || threadNames.size() > kNames) throw std::invalid_argument("1 to 4 thread names are watched");
  for (const std::string& name : threadNames) {
    if (name.empty() || name.size() >= kNameBytes) throw std::invalid_argument("a thread name has 1 to 15 bytes");
  }
  counting.store(false);
  // backtrace() loads its unwinder at its first call, which allocates: done here, not in a count.
  void* warm[2];
  backtrace(warm, 2);
  for (Entry& entry : entries) {
    entry.threadId.store(0);
    entry.allocations.store(0);
    entry.releases.store(0);
    entry.stacksTaken.store(0);
    for (Stack& stack : entry.stacks) stack.calls.store(0);
  }
  unplacedCalls.store(0);
  std::memset(watchedNames, 0, sizeof watchedNames);
  for (std::size_t i = 0; i < threadNames.size(); ++i) {
    std::memcpy(watchedNames[i], threadNames[i].data(), threadNames[i].size());
  }
  watchedCount = threadNames.size();
  counting.store(true);
}

std::vector<CountedThread> stopCounting() {
  counting.store(false);
  if (unplacedCalls.load() != 0) throw std::runtime_error("more threads of that name than the counter has room for");
  std::vector<CountedThread> counted;
  for (Entry& entry : entries) {
    const int threadId = entry.threadId.load();
    if (threadId == 0) continue;
    CountedThread thread{threadId, watchedNames[entry.name], entry.allocations.load(), entry.releases.load(), {}};
    const std::size_t taken = std::min(entry.stacksTaken.load(std::memory_order_acquire), kStacks);
    for (std::size_t s = 0; s < taken; ++s) {
      const Stack& stack = entry.stacks[s];
      ReleaseStack& kept = thread.releaseStacks.emplace_back();
      kept.calls = stack.calls.load();
      for (int i = 0; i < stack.depth; ++i) kept.frames.push_back(frameText(stack.frames[static_cast<std::size_t>(i)]));
    }
    counted.push_back(std::move(thread));
  }
  return counted;
}

}  // namespace tso::testing::allocations
