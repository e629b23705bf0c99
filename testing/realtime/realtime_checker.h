#pragma once
// Checks the real-time rule in tests: while a RealtimeChecker lives, it counts on its own thread
// every allocation and release through operator new and delete, and every blocking wait on a
// mutex, read-write lock, condition variable or semaphore. A real-time path (an effect's process(),
// a render or lane thread's block, a plug-in host's audio callback) run inside one must leave all
// counts at zero. Other threads are not counted, unless the checker counts every thread (for a
// path that fans out to worker threads: the test must then keep unrelated threads quiet); try-locks
// never block and are not counted.
// Linking tso_testing_realtime replaces the program's operator new and delete and wraps the
// pthread waiting functions (each passes on to the one it replaces), so link it only into tests.
#include <cstdint>
#include <ostream>

namespace tso::testing {

struct RealtimeUsage {
  std::uint64_t allocations = 0;
  std::uint64_t releases = 0;
  std::uint64_t lockWaits = 0;

  bool operator==(const RealtimeUsage&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const RealtimeUsage& usage) {
    return out << usage.allocations << " allocations, " << usage.releases << " releases, " << usage.lockWaits
               << " lock waits";
  }
};

enum class CountedThreads { calling, every };

class RealtimeChecker {
 public:
  // Starts counting on the calling thread, or on every thread of the process; checkers may nest,
  // each counting from its own start.
  explicit RealtimeChecker(CountedThreads threads = CountedThreads::calling) noexcept;
  ~RealtimeChecker();
  RealtimeChecker(const RealtimeChecker&) = delete;
  RealtimeChecker& operator=(const RealtimeChecker&) = delete;

  // What the calling thread did since this checker started. Read it before anything that may
  // allocate (a failed expectation does), or stop() first.
  RealtimeUsage usage() const noexcept;
  // Ends the counting and returns the usage; later calls return the same.
  RealtimeUsage stop() noexcept;

 private:
  RealtimeUsage now() const noexcept;

  CountedThreads threads_;
  RealtimeUsage start_;
  bool stopped_ = false;
  RealtimeUsage final_;
};

}  // namespace tso::testing
