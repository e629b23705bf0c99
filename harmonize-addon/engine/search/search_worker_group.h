#pragma once
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tso::harmonize {

// Starts one thread running the given body; throws std::system_error when no thread can be made.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// The default starter: a std::thread.
std::thread startStdThread(std::function<void()> body);

// The worker threads of one search. The workers begin only once all of them are running, so a thread
// that cannot be started leaves no work behind: the ones already started return at once, are joined,
// and the failure reaches the caller as a std::system_error. A worker that fails asks the others to
// stop, and join() hands its exception to the caller. Leaving the scope asks running workers to stop
// and joins them, whatever ends the search.
class SearchWorkerGroup {
 public:
  explicit SearchWorkerGroup(ThreadStarter startThread = startStdThread);
  ~SearchWorkerGroup();

  SearchWorkerGroup(const SearchWorkerGroup&) = delete;
  SearchWorkerGroup& operator=(const SearchWorkerGroup&) = delete;

  // Runs work(0) .. work(count - 1), one per thread.
  void start(int count, std::function<void(int index)> work);

  // True once the workers should end their current round and return.
  bool stopRequested() const { return stop_.load(std::memory_order_relaxed); }

  // Waits for every worker; rethrows the first exception that ended one.
  void join();

 private:
  void runWorker(int index);
  void release(bool abandon);
  void joinThreads();

  ThreadStarter startThread_;
  std::function<void(int index)> work_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable gate_;
  bool released_ = false;
  bool abandoned_ = false;
  std::exception_ptr failure_;
  std::atomic<bool> stop_{false};
};

}  // namespace tso::harmonize
