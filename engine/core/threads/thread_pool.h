#pragma once
// The process-wide worker pool. A job runs on the calling thread plus up to as many workers as it
// asks for and returns when every item is done; posting a job allocates nothing and takes no lock,
// idle workers spin briefly before they sleep on an atomic wait, the caller spins before it waits
// the same way, and a job called from inside a job runs inline.
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

namespace tessaro::audio_engine::core {

class alignas(64) ThreadPool {
 public:
  // One job: fn(context, item index, participant index); the caller is participant 0.
  struct Job {
    void* context = nullptr;
    void (*function)(void* context, std::int32_t item, std::int32_t participant) = nullptr;
  };

  static ThreadPool& instance();

  // Calls the job for every item in [0, items) on the caller and up to participants - 1 workers.
  // Rethrows the first exception an item threw, once every participant is done with the job; items
  // not yet started when it was thrown do not run.
  void run(std::int32_t items, std::int32_t participants, Job job);

  template <typename F>
  void run(std::int32_t items, std::int32_t participants, F&& function) {
    using Function = std::remove_reference_t<F>;
    run(items, participants,
        Job{const_cast<void*>(static_cast<const void*>(&function)), [](void* context, std::int32_t item, std::int32_t participant) {
              (*static_cast<Function*>(context))(item, participant);
            }});
  }

  // Sends spinning workers to sleep at their next clock check; the next job clears it.
  void stopSpinning() noexcept { noSpin_.store(true, std::memory_order_relaxed); }

  // Workers in their spin phase at this moment.
  std::int32_t spinning() const noexcept { return spinning_.load(std::memory_order_relaxed); }

  // Workers started so far (the pool only grows).
  std::int32_t spawned() const noexcept { return spawned_.load(std::memory_order_acquire); }

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

 private:
  static constexpr int kSlots = 64;

  // Two cache lines: what participants read (the job, the state that changes on join and leave)
  // apart from the counters that every item writes.
  struct alignas(64) Slot {
    std::atomic<std::uint64_t> state{0};  // joined 0-15, inside 16-31, maxParticipants 32-47, open 48
    std::int32_t items = 0;
    Job job;
    std::exception_ptr error;
    // 64 bits: every participant claims once past the end, which must not wrap back into range
    // when a job has close to 2^31 items.
    alignas(64) std::atomic<std::int64_t> claimed{0};
    std::atomic<std::int32_t> completed{0};
    std::atomic<std::int64_t> fastestItemNs{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> waiterParked{false};
  };
  static_assert(sizeof(Slot) == 128);

  ThreadPool() = default;

  void ensureWorkers(std::int32_t count);
  void workerLoop(std::int32_t index);
  bool drain(Slot& slot, std::int32_t participant);
  void leave(int slotIndex) noexcept;
  void waitForCompletion(Slot& slot);
  // Spins until the deadline or the next job, then sleeps until a job is posted.
  void goIdle(std::uint32_t generation, std::int64_t deadlineNs);

  // Taken only while workers are started, which a warmed-up caller never does.
  std::mutex spawnMutex_;
  std::atomic<std::int32_t> spawned_{0};

  // Workers blocked in the atomic wait on generation_.
  alignas(64) std::atomic<std::int32_t> sleeping_{0};
  std::atomic<std::int32_t> spinning_{0};
  std::atomic<std::int32_t> wanted_{0};
  std::atomic<bool> noSpin_{false};
  // Counts posted jobs; 32 bits, the width the platform's address wait takes directly.
  alignas(64) std::atomic<std::uint32_t> generation_{0};
  alignas(64) std::atomic<std::uint64_t> inUse_{0};
  alignas(64) std::atomic<std::uint64_t> posted_{0};

  Slot slots_[kSlots];
};

// The smaller of the hardware threads and maxWorkers, or of the hardware threads and
// defaultWorkerCount when maxWorkers is 0 or less.
std::int32_t workerCount(std::int32_t maxWorkers);
// The physical cores that hold a processor of the process's affinity mask (never more than the
// hardware threads), or the hardware threads when unknown.
std::int32_t defaultWorkerCount();
// The processors of the process's affinity mask (the machine's may be more), at least 1; read once.
std::int32_t hardwareThreads();
// See ThreadPool::stopSpinning; the render loop calls it after every block.
void stopPoolSpinning() noexcept;

namespace detail {
struct RangeFunction {
  void* context;
  void (*call)(void* context, std::int64_t begin, std::int64_t end);
};
struct ChunkFunction {
  void* context;
  void (*call)(void* context, std::int64_t chunk, std::int64_t begin, std::int64_t end);
};
void parallelFor(std::int64_t count, std::int64_t grain, RangeFunction function, std::int32_t maxWorkers);
void parallelForChunks(std::int64_t count, std::int64_t chunk, ChunkFunction function, std::int32_t maxWorkers);
}  // namespace detail

// Calls fn(begin, end) over disjoint ranges that cover [0, count): at most 16 ranges per
// participant, each at least one grain long. Runs inline when one participant suffices or when
// called from inside a pool job.
template <typename F>
void parallelFor(std::int64_t count, std::int64_t grain, F&& fn, std::int32_t maxWorkers = 0) {
  using Function = std::remove_reference_t<F>;
  detail::parallelFor(count, grain,
                      detail::RangeFunction{const_cast<void*>(static_cast<const void*>(&fn)),
                                            [](void* context, std::int64_t begin, std::int64_t end) {
                                              (*static_cast<Function*>(context))(begin, end);
                                            }},
                      maxWorkers);
}

// Calls fn(chunk index, begin, end) once per chunk of the given size. Throws std::length_error
// "parallelForChunks: too many chunks" beyond 2^31 - 1 chunks.
template <typename F>
void parallelForChunks(std::int64_t count, std::int64_t chunk, F&& fn, std::int32_t maxWorkers = 0) {
  using Function = std::remove_reference_t<F>;
  detail::parallelForChunks(count, chunk,
                            detail::ChunkFunction{const_cast<void*>(static_cast<const void*>(&fn)),
                                                  [](void* context, std::int64_t index, std::int64_t begin,
                                                     std::int64_t end) {
                                                    (*static_cast<Function*>(context))(index, begin, end);
                                                  }},
                            maxWorkers);
}

}  // namespace tessaro::audio_engine::core
