#include "decode-addon/js/work_elsewhere.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <set>

namespace {

// How long the program's exit waits for the works' threads to leave what they do.
constexpr std::chrono::seconds kLongestExitWait{1};

}  // namespace

// The works whose threads run, and the program's exit that ends their waits.
class WorkElsewhereExit {
 public:
  static WorkElsewhereExit& instance() {
    // Never destroyed: the works' threads may use it while the program exits.
    static WorkElsewhereExit& exit = *new WorkElsewhereExit;
    return exit;
  }

  bool enter(WorkElsewhere* work) {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (exiting_) return false;
    running_.insert(work);
    return true;
  }

  void leave(WorkElsewhere* work) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    running_.erase(work);
    if (running_.empty()) left_.notify_all();
  }

 private:
  WorkElsewhereExit() { std::atexit([] { instance().endAll(); }); }

  void endAll() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    exiting_ = true;
    for (WorkElsewhere* work : running_) work->ended_ = true;
    left_.wait_for(lock, kLongestExitWait, [this] { return running_.empty(); });
  }

  std::mutex mutex_;
  std::condition_variable left_;
  std::set<WorkElsewhere*> running_;
  bool exiting_ = false;
};

std::shared_ptr<WorkElsewhere> WorkElsewhere::begin() {
  auto work = std::make_shared<WorkElsewhere>();
  // Once the program exits, the work's waits end before they begin.
  if (!WorkElsewhereExit::instance().enter(work.get())) work->ended_ = true;
  return work;
}

void WorkElsewhere::done() noexcept {
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    done_ = true;
    if (completion_ != nullptr) {
      napi_call_threadsafe_function(completion_, nullptr, napi_tsfn_nonblocking);
      napi_release_threadsafe_function(completion_, napi_tsfn_release);
      completion_ = nullptr;
    }
  }
  WorkElsewhereExit::instance().leave(this);
}

void WorkElsewhere::awaitCompletion(napi_threadsafe_function completion) noexcept {
  const std::lock_guard<std::mutex> guard(mutex_);
  if (done_) {
    napi_call_threadsafe_function(completion, nullptr, napi_tsfn_nonblocking);
    napi_release_threadsafe_function(completion, napi_tsfn_release);
    return;
  }
  completion_ = completion;
}

void WorkElsewhere::environmentEnds() noexcept {
  ended_ = true;
  const std::lock_guard<std::mutex> guard(mutex_);
  // The runtime closes the thread-safe function itself.
  completion_ = nullptr;
}
