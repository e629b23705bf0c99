#pragma once
// A value that one thread publishes and others copy without a lock: the writer makes the counter
// odd, writes, and makes it even again; a reader retries while the counter is odd or changed under
// its copy. The payload moves word by word through relaxed atomics, so a torn read is retried,
// never undefined.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tessaro::audio_engine::engine {

template <typename Value>
class SequencePublished {
  static_assert(std::is_trivially_copyable_v<Value> && sizeof(Value) % 8 == 0);

 public:
  static constexpr std::size_t kWords = sizeof(Value) / 8;

  SequencePublished() { publish(Value{}); }

  // One writer at a time.
  void publish(const Value& value) noexcept {
    std::array<std::uint64_t, kWords> words;
    std::memcpy(words.data(), &value, sizeof(Value));
    const std::uint64_t count = counter_.load(std::memory_order_relaxed);
    counter_.store(count + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t i = 0; i < kWords; ++i) words_[i].store(words[i], std::memory_order_relaxed);
    counter_.store(count + 2, std::memory_order_release);
  }

  Value read() const noexcept {
    std::array<std::uint64_t, kWords> words;
    for (;;) {
      const std::uint64_t before = counter_.load(std::memory_order_acquire);
      if ((before & 1) != 0) continue;
      for (std::size_t i = 0; i < kWords; ++i) words[i] = words_[i].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (counter_.load(std::memory_order_relaxed) == before) break;
    }
    Value value;
    std::memcpy(static_cast<void*>(&value), words.data(), sizeof(Value));
    return value;
  }

  std::uint64_t counter() const noexcept { return counter_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> counter_{0};
  std::array<std::atomic<std::uint64_t>, kWords> words_{};
};

}  // namespace tessaro::audio_engine::engine
