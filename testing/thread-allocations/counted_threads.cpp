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
// (one that starts with its creator's name and renames itself is two entries). Under a sanitizer
// every thread that a watched thread starts allocates under its creator's name first: a play that
// seeks eight times starts some thirty of them on its control thread.
constexpr std::size_t kThreads = 256;
// Distinct release stacks kept over all threads, and the slots of the table that finds them again.
constexpr std::size_t kStacks = 8192;
constexpr std::size_t kStackSlots = 2 * kStacks;
constexpr int kFrames = 64;

using Frames = std::array<void*, kFrames>;

// Written only by the thread that claimed it, before it is published in the table.
struct Stack {
  Frames frames{};
  int depth = 0;
  std::size_t entry = 0;
  Call call = Call::release;
  std::atomic<std::uint64_t> calls{0};
};

struct Entry {
  std::atomic<int> threadId{0};
  std::size_t name = 0;
  std::atomic<std::uint64_t> allocations{0};
  std::atomic<std::uint64_t> releases{0};
  // Releases whose stack found no room among the kept ones.
  std::atomic<std::uint64_t> unkeptReleases{0};
  std::atomic<std::uint64_t> threadStarts{0};
};

std::atomic<bool> counting{false};
char watchedNames[kNames][kNameBytes] = {};
std::size_t watchedCount = 0;
std::array<Entry, kThreads> entries;
std::atomic<std::uint64_t> unplacedCalls{0};
std::array<Stack, kStacks> stacks;
std::atomic<std::size_t> stacksTaken{0};
// Each slot holds 1 + the index of a published stack, or 0.
std::array<std::atomic<std::uint32_t>, kStackSlots> stackSlots{};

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

std::size_t stackHash(const Frames& frames, int depth, std::size_t entry, Call call) noexcept {
  std::uint64_t hash = (1469598103934665603ULL ^ entry) * (static_cast<std::uint64_t>(call) + 1);
  for (int i = 0; i < depth; ++i) {
    hash = (hash ^ reinterpret_cast<std::uintptr_t>(frames[static_cast<std::size_t>(i)])) * 1099511628211ULL;
  }
  return static_cast<std::size_t>(hash ^ (hash >> 29));
}

// Counts the release or thread start under its call stack among the distinct ones kept for all
// threads; a release whose stack finds no room counts as an unkept release of its thread.
void noteStack(Entry& entry, std::size_t entryIndex, Call call) noexcept {
  Frames frames;
  const int depth = backtrace(frames.data(), kFrames);
  std::size_t claimed = kStacks;
  for (std::size_t probe = 0, slot = stackHash(frames, depth, entryIndex, call) % kStackSlots; probe < kStackSlots;
       ++probe, slot = (slot + 1) % kStackSlots) {
    std::uint32_t held = stackSlots[slot].load(std::memory_order_acquire);
    if (held == 0) {
      if (claimed == kStacks) {
        claimed = stacksTaken.fetch_add(1);
        if (claimed >= kStacks) break;
        Stack& stack = stacks[claimed];
        stack.frames = frames;
        stack.depth = depth;
        stack.entry = entryIndex;
        stack.call = call;
        stack.calls.store(1, std::memory_order_relaxed);
      }
      if (stackSlots[slot].compare_exchange_strong(held, static_cast<std::uint32_t>(claimed + 1),
                                                   std::memory_order_acq_rel)) {
        return;
      }
    }
    const Stack& stack = stacks[held - 1];
    if (stack.entry == entryIndex && stack.call == call && stack.depth == depth &&
        std::equal(frames.begin(), frames.begin() + depth, stack.frames.begin())) {
      stacks[held - 1].calls.fetch_add(1);
      return;
    }
  }
  if (call == Call::release) entry.unkeptReleases.fetch_add(1);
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
      (call == Call::release ? entry->releases : entry->threadStarts).fetch_add(1);
      noteStack(*entry, static_cast<std::size_t>(entry - entries.data()), call);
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
    entry.unkeptReleases.store(0);
    entry.threadStarts.store(0);
  }
  for (auto& slot : stackSlots) slot.store(0);
  stacksTaken.store(0);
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
  std::vector<std::size_t> entryOfCounted(kThreads, kThreads);
  for (std::size_t e = 0; e < kThreads; ++e) {
    const Entry& entry = entries[e];
    const int threadId = entry.threadId.load();
    if (threadId == 0) continue;
    entryOfCounted[e] = counted.size();
    counted.push_back({threadId, watchedNames[entry.name], entry.allocations.load(), entry.releases.load(),
                       entry.unkeptReleases.load(), {}, entry.threadStarts.load(), {}});
  }
  // Only published stacks: a claimed one that lost its slot counted nothing.
  for (const auto& slot : stackSlots) {
    const std::uint32_t held = slot.load();
    if (held == 0) continue;
    const Stack& stack = stacks[held - 1];
    if (entryOfCounted[stack.entry] == kThreads) continue;
    CountedThread& thread = counted[entryOfCounted[stack.entry]];
    ReleaseStack& kept =
        (stack.call == Call::release ? thread.releaseStacks : thread.threadStartStacks).emplace_back();
    kept.calls = stack.calls.load();
    for (int i = 0; i < stack.depth; ++i) kept.frames.push_back(frameText(stack.frames[static_cast<std::size_t>(i)]));
  }
  const auto mostFrequentFirst = [](std::vector<ReleaseStack>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const ReleaseStack& a, const ReleaseStack& b) { return a.calls > b.calls; });
  };
  for (CountedThread& thread : counted) {
    mostFrequentFirst(thread.releaseStacks);
    mostFrequentFirst(thread.threadStartStacks);
  }
  return counted;
}

}  // namespace tso::testing::allocations
