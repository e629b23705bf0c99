#pragma once
#include <atomic>
#include <chrono>
#include <limits>

namespace tso::harmonize {

// The stop flag of the search that the calling thread works for, if it has one (StopFlagBinding).
inline thread_local const std::atomic<bool>* boundStopFlag = nullptr;

// Every deadline of the engine is a steady-clock reading in milliseconds. On a thread bound to a stop
// flag that is set the clock reads infinity, so every deadline has passed and each loop of the search
// ends at its next look at the clock, as it does when its time limit is spent.
inline double monotonicNowMs() {
  const std::atomic<bool>* stop = boundStopFlag;
  if (stop != nullptr && stop->load(std::memory_order_relaxed)) return std::numeric_limits<double>::infinity();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<double>(nanoseconds.count()) / 1000000.0;
}

// Binds the calling thread's clock to a stop flag while it lives.
class StopFlagBinding {
 public:
  explicit StopFlagBinding(const std::atomic<bool>* stop) : previous_(boundStopFlag) { boundStopFlag = stop; }
  ~StopFlagBinding() { boundStopFlag = previous_; }
  StopFlagBinding(const StopFlagBinding&) = delete;
  StopFlagBinding& operator=(const StopFlagBinding&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

}  // namespace tso::harmonize
