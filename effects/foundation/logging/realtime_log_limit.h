#pragma once
// Lets one real-time log line through per interval, so that a fault that recurs on every audio block
// writes one line a second instead of taking every real-time slot. Lock-free and allocation-free;
// its constructor is constexpr, so it may also be a function-local static without a guard.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace tessaro {

class RealtimeLogLimit {
 public:
  static constexpr std::int64_t kDefaultIntervalMs = 1000;

  constexpr explicit RealtimeLogLimit(std::int64_t intervalMs = kDefaultIntervalMs) noexcept : intervalMs_(intervalMs) {}

  // True for the first call of each interval; the calls in between are dropped (and counted).
  bool allow() noexcept {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    std::int64_t next = next_.load(std::memory_order_relaxed);
    if (now >= next && next_.compare_exchange_strong(next, now + intervalMs_, std::memory_order_relaxed)) return true;
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }

  std::int64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::int64_t intervalMs_;
  std::atomic<std::int64_t> next_{0};
  std::atomic<std::int64_t> dropped_{0};
};

}  // namespace tessaro
