/*
 * Runs indexed jobs on detached worker threads plus the calling thread, with up to 64 jobs sharing
 * the workers, each in its own slot. run fills a slot, opens it through its state word, bumps
 * generation_ to alert the workers, drains items itself and waits until the completed count
 * reaches the item count. Workers scan the posted slots, join one, claim items from its counter,
 * and may spin briefly before they sleep. The last participant to leave frees the slot.
 * parallelFor and parallelForChunks cut a range into items, or work inline when already inside a
 * job.
 */
#include "engine/core/threads/thread_pool.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "engine/core/threads/cpu_topology.h"
#include "engine/core/threads/thread_category.h"
#include "engine/core/threads/thread_names.h"
#include "engine/core/trace/trace_scope.h"
#include "platform/os/threads/processor_affinity.h"

namespace tessaro::audio_engine::core {
namespace {

// A slot's state packs four fields into one word, so a worker can check that the job is open and
// has room, and join it, in a single exchange: the joined count in bits 0 to 15, the participants
// inside in 16 to 31, the participant limit in 32 to 47 and the open flag in 48.
constexpr std::uint64_t kJoinedMask = 0xFFFF;
constexpr std::uint64_t kInsideOne = std::uint64_t{1} << 16;
constexpr std::uint64_t kInsideMask = std::uint64_t{0xFFFF} << 16;
constexpr int kMaxParticipantsShift = 32;
constexpr std::uint64_t kOpen = std::uint64_t{1} << 48;

constexpr std::int64_t kWorkerSpinNs = 250'000;
constexpr std::int64_t kCallerSpinNs = 200'000;

// Set for good on pool workers, and on a caller while it works inside its own job.
thread_local bool noFanOut = false;

std::int64_t nowNs() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// count / divisor rounded up, without forming count + divisor - 1, which overflows near the limit.
std::int64_t divideRoundingUp(std::int64_t count, std::int64_t divisor) noexcept {
  return count / divisor + (count % divisor != 0);
}

// The end of the range of at most `length` items from `begin`, without forming begin + length.
std::int64_t rangeEnd(std::int64_t begin, std::int64_t length, std::int64_t count) noexcept {
  // Needs begin <= count. For 10 items in lengths of 4, the range from 8 ends at 8 + min(4, 2) =
  // 10.
  return begin + std::min(length, count - begin);
}

inline void pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

std::int32_t joinedOf(std::uint64_t state) { return static_cast<std::int32_t>(state & kJoinedMask); }
std::int32_t insideOf(std::uint64_t state) { return static_cast<std::int32_t>((state & kInsideMask) >> 16); }
std::int32_t maxParticipantsOf(std::uint64_t state) {
  return static_cast<std::int32_t>((state >> kMaxParticipantsShift) & 0xFFFF);
}

}  // namespace

ThreadPool& ThreadPool::instance() {
  static ThreadPool* pool = new ThreadPool;  // never destroyed: its workers run until the process ends
  return *pool;
}

// Checked without the lock first, since run calls this for each job. The counter rises after the
// thread has started, so a failed start, which throws, is not counted.
void ThreadPool::ensureWorkers(std::int32_t count) {
  if (spawned_.load(std::memory_order_acquire) >= count) return;
  std::lock_guard lock(spawnMutex_);
  while (spawned_.load(std::memory_order_relaxed) < count) {
    const std::int32_t index = spawned_.load(std::memory_order_relaxed);
    std::thread([this, index] { workerLoop(index); }).detach();
    spawned_.store(index + 1, std::memory_order_release);
  }
}

void ThreadPool::run(std::int32_t items, std::int32_t participants, Job job) {
  if (items <= 0) return;
  const std::int32_t w = std::clamp<std::int32_t>(participants, 1, 65535);
  // Comes before a slot is taken, so a failed thread start leaves none held. The caller is a
  // participant itself, hence w - 1.
  ensureWorkers(w - 1);

  int slotIndex = -1;
  std::uint64_t taken = inUse_.load(std::memory_order_relaxed);
  while (true) {
    if (taken == ~std::uint64_t{0}) break;
    // With slots 0, 1 and 3 taken (binary 1011), countr_one gives 2, the lowest free one. A failed
    // exchange reloads taken and the search starts over.
    const int lowest = std::countr_one(taken);
    if (inUse_.compare_exchange_weak(taken, taken | (std::uint64_t{1} << lowest), std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      slotIndex = lowest;
      break;
    }
  }
  if (slotIndex < 0) {  // every slot busy: run serially rather than fail
    for (std::int32_t i = 0; i < items; ++i) job.function(job.context, i, 0);
    return;
  }

  Slot& slot = slots_[slotIndex];
  slot.job = job;
  slot.items = items;
  slot.error = nullptr;
  slot.claimed.store(0, std::memory_order_relaxed);
  slot.completed.store(0, std::memory_order_relaxed);
  slot.fastestItemNs.store(std::numeric_limits<std::int64_t>::max(), std::memory_order_relaxed);
  slot.failed.store(false, std::memory_order_relaxed);
  slot.waiterParked.store(false, std::memory_order_relaxed);
  // Stored last with release, so a worker that sees the open flag also sees the fields above. The
  // caller counts as joined and inside from the start, which makes it participant 0 and keeps the
  // slot taken until it leaves.
  slot.state.store((static_cast<std::uint64_t>(w) << kMaxParticipantsShift) | kOpen | kInsideOne | 1,
                   std::memory_order_release);

  if (w > 1) {
    posted_.fetch_or(std::uint64_t{1} << slotIndex, std::memory_order_release);
    noSpin_.store(false, std::memory_order_relaxed);
    wanted_.store(w - 1, std::memory_order_relaxed);
    // Sequentially consistent against a worker's check before it sleeps: either it sees this
    // generation, or this caller sees it sleeping and wakes it.
    generation_.fetch_add(1, std::memory_order_seq_cst);
    const std::int32_t sleeping = sleeping_.load(std::memory_order_seq_cst);
    if (sleeping > 0) {
      // Spinning workers notice the new generation by themselves. With w = 5, one spinning and six
      // sleeping, three are woken; a negative result wakes none.
      const std::int32_t wake = std::min(w - 1 - spinning_.load(std::memory_order_relaxed), sleeping);
      if (wake >= sleeping) {
        generation_.notify_all();
      } else {
        for (std::int32_t i = 0; i < wake; ++i) generation_.notify_one();
      }
    }
  }

  // Makes a parallelFor called from inside an item run inline. drain catches what items throw, so
  // the old value is put back even for a failed job.
  const bool wasInside = noFanOut;
  noFanOut = true;
  drain(slot, 0);
  noFanOut = wasInside;

  // drain returns here once no item is unclaimed, so workers joining later would have nothing to
  // do.
  slot.state.fetch_and(~kOpen, std::memory_order_acq_rel);
  posted_.fetch_and(~(std::uint64_t{1} << slotIndex), std::memory_order_release);

  waitForCompletion(slot);

  // A worker may still be inside, but it finds nothing to claim and leaves job and error alone.
  // The slot is left before the rethrow, so a failed job frees it too.
  std::exception_ptr error = std::exchange(slot.error, nullptr);
  slot.job = Job{};
  leave(slotIndex);
  if (error) std::rethrow_exception(error);
}

void ThreadPool::waitForCompletion(Slot& slot) {
  const std::int32_t items = slot.items;
  if (slot.completed.load(std::memory_order_acquire) >= items) return;
  const std::int64_t spinUntil = nowNs() + kCallerSpinNs;
  for (std::uint32_t i = 1;; ++i) {
    if (slot.completed.load(std::memory_order_acquire) >= items) return;
    pause();
    if (i % 64 == 0 && nowNs() >= spinUntil) break;
  }
  // The flag goes up before completed is read again, while drain adds to completed before it reads
  // the flag; so a finishing worker either sees the flag or has its count seen here. wait returns
  // at once if the count is no longer done.
  slot.waiterParked.store(true);
  while (true) {
    const std::int32_t done = slot.completed.load();
    if (done >= items) return;
    slot.completed.wait(done);
  }
}

bool ThreadPool::drain(Slot& slot, std::int32_t participant) {
  // An item touches the slot's shared line once, to claim it: completions are counted here and
  // added when this participant leaves, and the fastest item time is written only when it improves.
  const std::int32_t items = slot.items;
  std::int32_t done = 0;
  std::int64_t fastestSeen = std::numeric_limits<std::int64_t>::max();
  std::int64_t started = nowNs();
  while (true) {
    const std::int64_t claim = slot.claimed.fetch_add(1, std::memory_order_acq_rel);
    if (claim >= items) break;
    try {
      slot.job.function(slot.job.context, static_cast<std::int32_t>(claim), participant);
    } catch (...) {
      // Items nobody claimed yet do not run.
      const std::int64_t unclaimed = items - std::min<std::int64_t>(slot.claimed.exchange(items), items);
      // Skipped items count as completed, or the caller would wait forever. With 10 items and the
      // counter at 7, items 7 to 9 are added here and the failed one by ++done below.
      done += static_cast<std::int32_t>(unclaimed);
      // The exchange lets one participant through, so the first failure is kept and error has a
      // single writer.
      if (!slot.failed.exchange(true)) slot.error = std::current_exception();
    }
    ++done;
    const std::int64_t ended = nowNs();
    const std::int64_t itemNs = ended - started;
    started = ended;
    if (itemNs < fastestSeen) {
      fastestSeen = itemNs;
      std::int64_t fastest = slot.fastestItemNs.load(std::memory_order_relaxed);
      while (itemNs < fastest && !slot.fastestItemNs.compare_exchange_weak(fastest, itemNs, std::memory_order_relaxed)) {
      }
    }
    // A slow participant leaves the last items to faster ones instead of holding up the job.
    if (participant != 0 && items - (claim + 1) < insideOf(slot.state.load(std::memory_order_relaxed)) &&
        itemNs > 2 * slot.fastestItemNs.load(std::memory_order_relaxed) &&
        items - slot.claimed.load(std::memory_order_relaxed) < insideOf(slot.state.load(std::memory_order_relaxed))) {
      // With 100 items and 4 participants inside, a worker that ran item 97 in 5 ms against a
      // fastest time of 2 ms stops here, as 2 items are left. The caller is exempt, so the
      // remaining items are sure to be claimed.
      break;
    }
  }
  if (done > 0) {
    slot.completed.fetch_add(done);
    if (slot.waiterParked.load()) slot.completed.notify_all();
  }
  return done > 0;
}

void ThreadPool::leave(int slotIndex) noexcept {
  Slot& slot = slots_[slotIndex];
  // The joined count stays as it is, so a participant number is not handed out twice within a job.
  // A previous inside count of 1 means this was the last one out.
  const std::uint64_t before = slot.state.fetch_sub(kInsideOne, std::memory_order_acq_rel);
  if (insideOf(before) == 1) inUse_.fetch_and(~(std::uint64_t{1} << slotIndex), std::memory_order_release);
}

void ThreadPool::workerLoop(std::int32_t index) {
  noFanOut = true;
  setThreadPriority(ThreadPriority::normal);
  setThreadName(threadName("pool", index + 1), "pool worker", "", trace::ThreadKind::Pool);
  std::int64_t lastWork = nowNs();
  while (true) {
    // Read before the posted slots: a job posted after the scan has moved the generation on, so
    // goIdle returns at once instead of sleeping through it.
    const std::uint32_t generation = generation_.load(std::memory_order_acquire);
    std::uint64_t postedSlots = posted_.load(std::memory_order_acquire);
    bool ranAny = false;
    while (postedSlots != 0) {
      const int slotIndex = std::countr_zero(postedSlots);
      postedSlots &= postedSlots - 1;
      Slot& slot = slots_[slotIndex];
      std::uint64_t state = slot.state.load(std::memory_order_acquire);
      bool joined = false;
      while ((state & kOpen) != 0 && joinedOf(state) < maxParticipantsOf(state)) {
        if (slot.state.compare_exchange_weak(state, state + 1 + kInsideOne, std::memory_order_acquire,
                                             std::memory_order_acquire)) {
          joined = true;
          break;
        }
      }
      if (!joined) continue;
      // state still holds the value from before the join, so the first worker to join sees 1 and
      // becomes participant 1.
      const std::int32_t participant = joinedOf(state);
      // completed rises when a participant stops claiming, so above zero the job is running out.
      // Participant 3 then skips a job with three or fewer items unclaimed.
      const bool nearlyDone = slot.completed.load(std::memory_order_relaxed) > 0 &&
                              slot.items - slot.claimed.load(std::memory_order_relaxed) <= participant;
      if (!nearlyDone && drain(slot, participant)) ranAny = true;
      leave(slotIndex);
    }
    // Only an item run counts as work: a worker that joins jobs too late for an item, or is woken
    // for one that others finished first, would otherwise spin for as long as jobs keep coming and
    // take the processor from the thread that does the work.
    if (ranAny) {
      lastWork = nowNs();
      continue;
    }
    goIdle(generation, lastWork + kWorkerSpinNs);
  }
}

void ThreadPool::goIdle(std::uint32_t generation, std::int64_t deadlineNs) {
  const std::int32_t alreadySpinning = spinning_.fetch_add(1, std::memory_order_acq_rel);
  if (generation_.load(std::memory_order_acquire) != generation) {
    spinning_.fetch_sub(1, std::memory_order_acq_rel);
    return;
  }
  // No more workers spin than the latest shared job wanted as helpers; the others go straight to
  // sleep.
  if (alreadySpinning < wanted_.load(std::memory_order_relaxed)) {
    // Yields every 16th turn: on a loaded machine the spin would otherwise hold a core that the
    // caller, or the thread the job is waiting for, needs.
    for (std::uint32_t i = 0;; ++i) {
      if (i % 16 == 0 && (nowNs() >= deadlineNs || noSpin_.load(std::memory_order_relaxed))) break;
      pause();
      if (i % 16 == 15) std::this_thread::yield();
      if (generation_.load(std::memory_order_acquire) != generation) {
        spinning_.fetch_sub(1, std::memory_order_acq_rel);
        return;
      }
    }
  }
  spinning_.fetch_sub(1, std::memory_order_acq_rel);
  sleeping_.fetch_add(1, std::memory_order_seq_cst);
  if (generation_.load(std::memory_order_seq_cst) == generation) {
    // Read once, so the park and wake marks are made as a pair even if recording changes during
    // the sleep.
    const bool marked = trace::recording();
    if (marked) trace::mark("park");
    generation_.wait(generation, std::memory_order_seq_cst);
    if (marked) trace::mark("wake");
  }
  sleeping_.fetch_sub(1, std::memory_order_relaxed);
}

std::int32_t hardwareThreads() {
  static const std::int32_t count = platform::os::allowedProcessorCount();
  return count;
}

std::int32_t defaultWorkerCount() {
  static const std::int32_t count = [] {
    const std::int32_t cores = countPhysicalCores("/sys", platform::os::allowedProcessors());
    // Four cores with eight hardware threads give 4. A core count of 0 means unknown and falls
    // back to the thread count.
    return cores > 0 ? std::min(cores, hardwareThreads()) : hardwareThreads();
  }();
  return count;
}

std::int32_t workerCount(std::int32_t maxWorkers) {
  // Zero or less asks for the default; the result includes the calling thread.
  return std::min(hardwareThreads(), maxWorkers > 0 ? maxWorkers : defaultWorkerCount());
}

void stopPoolSpinning() noexcept { ThreadPool::instance().stopSpinning(); }

void detail::parallelFor(std::int64_t count, std::int64_t grain, RangeFunction function, std::int32_t maxWorkers) {
  if (count <= 0) return;
  grain = std::max<std::int64_t>(grain, 1);
  const std::int64_t ranges = divideRoundingUp(count, grain);
  const std::int64_t participants = std::min<std::int64_t>(workerCount(maxWorkers), ranges);
  // The whole range goes out in one call here, so a function must accept ranges longer than grain.
  if (participants <= 1 || noFanOut) {
    function.call(function.context, 0, count);
    return;
  }
  // Up to 16 ranges per participant let faster threads take more of them. For 1000 items, grain 10
  // and 4 participants, r is 64, length is max(10, 16) = 16 and items is 63, with the last range
  // running from 992 to 1000.
  const std::int64_t r = std::min(ranges, 16 * participants);
  const std::int64_t length = std::max(grain, divideRoundingUp(count, r));
  const std::int64_t items = divideRoundingUp(count, length);
  ThreadPool::instance().run(static_cast<std::int32_t>(items), static_cast<std::int32_t>(participants),
                             [&](std::int32_t item, std::int32_t) {
                               const std::int64_t begin = item * length;
                               if (begin < count) function.call(function.context, begin, rangeEnd(begin, length, count));
                             });
}

void detail::parallelForChunks(std::int64_t count, std::int64_t chunk, ChunkFunction function,
                               std::int32_t maxWorkers) {
  if (count <= 0) return;
  chunk = std::max<std::int64_t>(chunk, 1);
  const std::int64_t chunks = divideRoundingUp(count, chunk);
  // Chunk indices go to run as 32-bit numbers. The check comes before a chunk has run and covers
  // the serial path as well.
  if (chunks > std::numeric_limits<std::int32_t>::max()) throw std::length_error("parallelForChunks: too many chunks");
  const std::int64_t participants = std::min<std::int64_t>(workerCount(maxWorkers), chunks);
  if (participants > 1 && !noFanOut) {
    ThreadPool::instance().run(static_cast<std::int32_t>(chunks), static_cast<std::int32_t>(participants),
                               [&](std::int32_t index, std::int32_t) {
                                 // The bounds follow from index and chunk alone, so chunks are cut
                                 // the same way for any worker count, here and in the serial loop
                                 // below.
                                 const std::int64_t begin = index * chunk;
                                 function.call(function.context, index, begin, rangeEnd(begin, chunk, count));
                               });
    return;
  }
  for (std::int64_t index = 0; index < chunks; ++index) {
    const std::int64_t begin = index * chunk;
    function.call(function.context, index, begin, rangeEnd(begin, chunk, count));
  }
}

}  // namespace tessaro::audio_engine::core
