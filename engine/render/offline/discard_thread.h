#pragma once
// Where an export's feed puts what it lets go of while the render runs (the readers, planes and
// cached channels of sources whose reading ended), so that the render thread frees none of it: a
// ring with one producer at a time (the thread that calls the feed, or the one that ends a cache
// given the feed's sink after the feed) and one thread of its own that destroys what arrives. Its slots are made at construction, so handing a thing over moves it in without
// freeing; a full ring makes the producer wait for the destroying thread, which only ever destroys
// and so always makes room.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/synth/discards.h"

namespace tessaro::audio_engine::render {

class DiscardThread {
 public:
  static constexpr std::size_t kDefaultSlots = 1024;

  explicit DiscardThread(std::size_t slots = kDefaultSlots);
  // Destroys what is still in the ring, then ends the thread.
  ~DiscardThread();
  DiscardThread(const DiscardThread&) = delete;
  DiscardThread& operator=(const DiscardThread&) = delete;

  // The producer: moves the thing into the ring. Never frees and never drops it.
  void handOver(std::unique_ptr<synth::Discarded> thing) noexcept;
  // A sink over handOver, for the producer's calls only; it holds a pointer, so copying it
  // allocates nothing.
  synth::DiscardSink sink();
  // A sink that keeps the thread alive as long as any copy of it lives, for a holder that may
  // outlive the thread's owner (a cache given to a feed's sink). It holds a shared owner, so it is
  // made once, before the render, and copying it allocates.
  static synth::DiscardSink sharedSink(const std::shared_ptr<DiscardThread>& thread);

  // Things handed over, and those the producer had to wait for room for.
  std::uint64_t handedOver() const { return written_.load(); }
  std::uint64_t waitsForRoom() const { return waits_.load(); }
  // Things destroyed so far.
  std::uint64_t destroyed() const { return read_.load(); }
  // Returns once every thing handed over before the call has been destroyed.
  void drain() const noexcept;

 private:
  void run() noexcept;

  struct Slot {
    std::unique_ptr<synth::Discarded> thing;
  };

  const std::size_t size_;
  std::unique_ptr<Slot[]> slots_;
  // Counts of things written and destroyed: the slot of count n is n mod size. The destroying
  // thread waits on signal_ (raised by every write and by the stop), a full producer on read_.
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> signal_{0};
  std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> waits_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tessaro::audio_engine::render
