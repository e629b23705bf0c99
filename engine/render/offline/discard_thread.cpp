/*
 * Destroys handed-over things on a separate thread through a ring of fixed size. The producer
 * fills the slot at written_, publishes the new count and raises signal_; run() empties slots in
 * the same order and publishes read_, which wakes both a producer waiting for room and drain().
 * Both counts only grow, so their difference is the number of things still in the ring.
 */
#include "engine/render/offline/discard_thread.h"

#include <algorithm>
#include <utility>

#include "engine/core/threads/thread_names.h"

namespace tessaro::audio_engine::render {

DiscardThread::DiscardThread(std::size_t slots)
    : size_(std::max<std::size_t>(slots, 1)), slots_(std::make_unique<Slot[]>(size_)) {
  thread_ = std::thread([this] { run(); });
}

DiscardThread::~DiscardThread() {
  // The thread destroys what is left before it sees the stop.
  stop_.store(true);
  signal_.fetch_add(1, std::memory_order_release);
  signal_.notify_all();
  thread_.join();
}

void DiscardThread::handOver(std::unique_ptr<synth::Discarded> thing) noexcept {
  if (!thing) return;
  const std::uint64_t written = written_.load(std::memory_order_relaxed);
  std::uint64_t read = read_.load(std::memory_order_acquire);
  if (written - read >= size_) {
    waits_.fetch_add(1, std::memory_order_relaxed);
    while (written - read >= size_) {
      read_.wait(read, std::memory_order_acquire);
      read = read_.load(std::memory_order_acquire);
    }
  }
  // The room check makes this slot empty, so the move destroys nothing here. With 1024 slots,
  // count 1030 maps to slot 6 and gets here only once read_ is at least 7, after count 6 was
  // destroyed.
  slots_[written % size_].thing = std::move(thing);
  written_.store(written + 1, std::memory_order_release);
  signal_.fetch_add(1, std::memory_order_release);
  signal_.notify_one();
}

void DiscardThread::drain() const noexcept {
  const std::uint64_t written = written_.load(std::memory_order_acquire);
  for (std::uint64_t read = read_.load(std::memory_order_acquire); read < written;
       read = read_.load(std::memory_order_acquire)) {
    read_.wait(read, std::memory_order_acquire);
  }
}

synth::DiscardSink DiscardThread::sink() {
  return [this](std::unique_ptr<synth::Discarded> thing) { handOver(std::move(thing)); };
}

synth::DiscardSink DiscardThread::sharedSink(const std::shared_ptr<DiscardThread>& thread) {
  return [thread](std::unique_ptr<synth::Discarded> thing) { thread->handOver(std::move(thing)); };
}

void DiscardThread::run() noexcept {
  core::setThreadName("tso.discard", "feed discards");
  std::uint64_t read = read_.load();
  while (true) {
    // The signal is read first: a thing written after it has changed it, so the wait ends at once.
    const std::uint64_t signal = signal_.load(std::memory_order_acquire);
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    if (read == written) {
      if (stop_.load()) return;
      signal_.wait(signal, std::memory_order_acquire);
      continue;
    }
    for (; read < written; ++read) {
      slots_[read % size_].thing.reset();
      // Stored after the reset, so the producer cannot refill a slot still being emptied and
      // drain() cannot return before the destructor has run.
      read_.store(read + 1, std::memory_order_release);
      read_.notify_all();
    }
  }
}

}  // namespace tessaro::audio_engine::render
