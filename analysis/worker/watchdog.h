#pragma once
// Ends the worker session when the host stays silent: a thread looks every 100 ms at the time of
// the last sign of life and calls the handler once the silence exceeds the time-out (without a
// handler the process ends at once with exit code 2).
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace tessaro::inference::worker {

class Watchdog {
 public:
  Watchdog() = default;
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { stop(); }

  void setHandler(std::function<void()> handler) { handler_ = std::move(handler); }
  // Any thread.
  void touch() noexcept;
  // Once; a time-out of 0 or below fires at the first tick.
  void start(std::int32_t timeoutMs);
  // Idempotent; from the handler itself the thread is detached.
  void stop();

 private:
  void loop();

  std::atomic<std::int64_t> lastActivityMs_{0};
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::int32_t timeoutMs_ = 20000;
  std::function<void()> handler_;
};

}  // namespace tessaro::inference::worker
