#pragma once
// A fixed ring toward the render thread: the render thread is its one consumer and never blocks or
// locks; producers (the control thread, the message-thread callers, the session's threads) take
// turns under a producer mutex, and a producer that finds the ring full sleeps 200 µs and retries.
// Slots are made at construction and reused: posting allocates nothing.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tessaro::audio_engine::engine {

template <typename T>
class CommandRing {
 public:
  // `usable` entries fit at once; one more slot tells a full ring from an empty one.
  explicit CommandRing(std::size_t usable) : slotCount_(usable + 1), slots_(new std::optional<T>[usable + 1]) {}
  CommandRing(const CommandRing&) = delete;
  CommandRing& operator=(const CommandRing&) = delete;

  std::size_t slotCount() const { return slotCount_; }

  // Returns after the value is published; `onFull` runs on every retry while the ring is full.
  template <typename OnFull>
  void push(T value, OnFull&& onFull) {
    std::lock_guard<std::mutex> producer(producerMutex_);
    const std::size_t write = write_.load(std::memory_order_relaxed);
    const std::size_t next = write + 1 == slotCount_ ? 0 : write + 1;
    while (next == read_.load(std::memory_order_acquire)) {
      onFull();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    slots_[write] = std::move(value);
    write_.store(next, std::memory_order_release);
  }
  void push(T value) {
    push(std::move(value), [] {});
  }

  // The consumer's side: the oldest value, moved out, or none.
  std::optional<T> pop() {
    const std::size_t read = read_.load(std::memory_order_relaxed);
    if (read == write_.load(std::memory_order_acquire)) return std::nullopt;
    std::optional<T> value(std::move(slots_[read]));
    slots_[read].reset();
    read_.store(read + 1 == slotCount_ ? 0 : read + 1, std::memory_order_release);
    return value;
  }

  bool empty() const { return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire); }

  // Visits the values not consumed yet (only when no thread consumes any more).
  template <typename Visit>
  void forEachPending(Visit&& visit) {
    for (std::size_t at = read_.load(); at != write_.load(); at = at + 1 == slotCount_ ? 0 : at + 1) {
      if (slots_[at]) visit(*slots_[at]);
    }
  }

 private:
  const std::size_t slotCount_;
  std::unique_ptr<std::optional<T>[]> slots_;
  std::mutex producerMutex_;
  alignas(64) std::atomic<std::size_t> write_{0};
  alignas(64) std::atomic<std::size_t> read_{0};
};

}  // namespace tessaro::audio_engine::engine
