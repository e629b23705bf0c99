#pragma once
// How many jobs may hold a whole track in memory and decode it at once: two in the process. A job
// takes a slot before it allocates its track buffer and gives it back on every way out.
#include <condition_variable>
#include <cstdint>
#include <mutex>

class AudioJobGate {
 public:
  static constexpr std::int32_t kSlots = 2;

  // The process's gate, shared by every decoding job of the add-on.
  static AudioJobGate& instance();

  // Waits while every slot is taken.
  void acquire();
  // Wakes one waiter.
  void release();
  std::int32_t running();

  // Holds a slot for its scope.
  class Slot {
   public:
    explicit Slot(AudioJobGate& gate) : gate_(gate) { gate_.acquire(); }
    ~Slot() { gate_.release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    AudioJobGate& gate_;
  };

 private:
  std::mutex lock_;
  std::condition_variable freed_;
  std::int32_t running_ = 0;
};
