/*
 * Counts heap use and blocking calls by standing in front of them. The operators new and delete go
 * through allocate(), allocateAligned() and release(), while the pthread and semaphore wrappers
 * count the call and then reach the real function through next(). A call is added to the calling
 * thread's tally, to the process-wide totals, to both or to neither, depending on which checkers
 * run. Checkers never clear these numbers: each takes a snapshot at its start and reports the
 * difference, which lets them nest. Live bytes, their peak and the watched block are tracked with
 * or without a checker.
 */
#include "testing/realtime/realtime_checker.h"
#include "testing/realtime/heap_meter.h"

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements below are the whole program's, so that allocations made inside the standard
// library count too.
#define TSO_REPLACES __attribute__((visibility("default")))

namespace tso::testing {
namespace {

// Counts live in static thread-local storage, which needs no allocation to reach.
thread_local int activeCheckers = 0;
// Only ever grows, so a nested checker cannot disturb the start that an outer one has noted.
thread_local RealtimeUsage counted;

// Every thread's counts while some checker counts every thread.
std::atomic<int> everyThreadCheckers{0};
// They advance only while everyThreadCheckers is above zero and keep their values between
// checkers.
std::atomic<std::uint64_t> allAllocations{0}, allReleases{0}, allLockWaits{0};

// Runs before the memory is asked for, so a failed request counts too.
void countAllocation() noexcept {
  if (activeCheckers > 0) ++counted.allocations;
  if (everyThreadCheckers.load(std::memory_order_relaxed) > 0) allAllocations.fetch_add(1, std::memory_order_relaxed);
}

void countRelease(void* pointer) noexcept {
  if (pointer == nullptr) return;
  if (activeCheckers > 0) ++counted.releases;
  if (everyThreadCheckers.load(std::memory_order_relaxed) > 0) allReleases.fetch_add(1, std::memory_order_relaxed);
}

// The heap in use through the replaced functions, its peak, and one block watched for its release.
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};
// Only compared, never dereferenced, so it may go on holding the address of a freed block. A
// second watch replaces the first.
std::atomic<const void*> watched{nullptr};
std::atomic<bool> watchedFreed{false};

// Adds what malloc really gave, not what was asked for, because noteReleased() can learn only that
// figure from the pointer; both sides then cancel out.
void noteAllocated(void* pointer) noexcept {
  const auto size = std::int64_t(malloc_usable_size(pointer));
  // fetch_add returns the total from before, so adding size again gives the level this block
  // brought the heap to.
  const std::int64_t now = liveBytes.fetch_add(size) + size;
  std::int64_t peak = peakBytes.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once another thread has stored something as
  // high. With peak 100 and now 150, a rival's 180 makes the exchange fail, and 150 > 180 then
  // stops the loop without lowering the peak.
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

// Must run while the block is still allocated, since its size is read from the allocator.
void noteReleased(void* pointer) noexcept {
  liveBytes.fetch_sub(std::int64_t(malloc_usable_size(pointer)));
  if (pointer == watched.load(std::memory_order_relaxed)) watchedFreed.store(true);
}

// Counts the call, not the time spent: locking a free mutex adds 1 as well.
void countLockWait() noexcept {
  if (activeCheckers > 0) ++counted.lockWaits;
  if (everyThreadCheckers.load(std::memory_order_relaxed) > 0) allLockWaits.fetch_add(1, std::memory_order_relaxed);
}

// Totals of 10 allocations at the start and 14 now give 4.
RealtimeUsage since(const RealtimeUsage& start, const RealtimeUsage& now) noexcept {
  return {now.allocations - start.allocations, now.releases - start.releases, now.lockWaits - start.lockWaits};
}

void* allocate(std::size_t size) {
  countAllocation();
  // malloc(0) may return null, which would look like a failure here, so an empty request takes one
  // byte.
  if (void* pointer = std::malloc(size == 0 ? 1 : size)) {
    noteAllocated(pointer);
    return pointer;
  }
  throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  countAllocation();
  const auto align = static_cast<std::size_t>(alignment);
  // Rounds up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at alignment 64
  // give 163 / 64 * 64 = 128. A size of 0 stays 0, and the next line then asks for one full
  // alignment unit.
  const std::size_t rounded = (size + align - 1) / align * align;
  if (void* pointer = std::aligned_alloc(align, rounded == 0 ? align : rounded)) {
    noteAllocated(pointer);
    return pointer;
  }
  throw std::bad_alloc();
}

// Serves plain and aligned blocks alike, as free() takes back both. Both notes come before free(),
// after which the pointer's size may no longer be asked for.
void release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  countRelease(pointer);
  noteReleased(pointer);
  std::free(pointer);
}

// The function that a wrapper below stands in front of, found once before main.
template <typename Function>
Function following(const char* name, const char* version = nullptr) {
  // RTLD_NEXT searches the objects loaded after this one, so it finds the library's function and
  // not the wrapper of the same name, which would call itself for ever.
  void* found = version != nullptr ? dlvsym(RTLD_NEXT, name, version) : dlsym(RTLD_NEXT, name);
  // Ends the program at the lookup, rather than leaving a null pointer to be called at some later
  // lock.
  if (found == nullptr) std::abort();
  return reinterpret_cast<Function>(found);
}

// dlsym alone finds the condition variables of glibc before 2.3.2, whose layout differs.
constexpr const char* kConditionVersion = "GLIBC_2.3.2";

// The member initialisers do the lookups when the one object is built. Each pointer's type must
// match its wrapper's signature, because the cast in following() checks nothing.
struct Following {
  int (*mutexLock)(pthread_mutex_t*) = following<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
  int (*mutexTimedLock)(pthread_mutex_t*, const timespec*) =
      following<int (*)(pthread_mutex_t*, const timespec*)>("pthread_mutex_timedlock");
  int (*readLock)(pthread_rwlock_t*) = following<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
  int (*writeLock)(pthread_rwlock_t*) = following<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
  int (*conditionWait)(pthread_cond_t*, pthread_mutex_t*) =
      following<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait", kConditionVersion);
  int (*conditionTimedWait)(pthread_cond_t*, pthread_mutex_t*, const timespec*) =
      following<int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*)>("pthread_cond_timedwait", kConditionVersion);
  int (*mutexClockLock)(pthread_mutex_t*, clockid_t, const timespec*) =
      following<int (*)(pthread_mutex_t*, clockid_t, const timespec*)>("pthread_mutex_clocklock");
  int (*readTimedLock)(pthread_rwlock_t*, const timespec*) =
      following<int (*)(pthread_rwlock_t*, const timespec*)>("pthread_rwlock_timedrdlock");
  int (*writeTimedLock)(pthread_rwlock_t*, const timespec*) =
      following<int (*)(pthread_rwlock_t*, const timespec*)>("pthread_rwlock_timedwrlock");
  int (*readClockLock)(pthread_rwlock_t*, clockid_t, const timespec*) =
      following<int (*)(pthread_rwlock_t*, clockid_t, const timespec*)>("pthread_rwlock_clockrdlock");
  int (*writeClockLock)(pthread_rwlock_t*, clockid_t, const timespec*) =
      following<int (*)(pthread_rwlock_t*, clockid_t, const timespec*)>("pthread_rwlock_clockwrlock");
  int (*conditionClockWait)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*) =
      following<int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*)>("pthread_cond_clockwait");
  int (*semaphoreWait)(sem_t*) = following<int (*)(sem_t*)>("sem_wait");
  int (*semaphoreClockWait)(sem_t*, clockid_t, const timespec*) =
      following<int (*)(sem_t*, clockid_t, const timespec*)>("sem_clockwait");
  int (*semaphoreTimedWait)(sem_t*, const timespec*) = following<int (*)(sem_t*, const timespec*)>("sem_timedwait");
};

const Following& next() {
  // Built on the first call, so a lock taken by another file's static initialiser before
  // resolvedEarly is set still finds its function.
  static const Following functions;
  return functions;
}

// Resolved before main, so that no wrapper looks a function up while a checker runs.
[[maybe_unused]] const Following& resolvedEarly = next();

}  // namespace

// A checker for the calling thread must also be stopped and destroyed on that thread, since
// activeCheckers and counted are thread-local.
RealtimeChecker::RealtimeChecker(CountedThreads threads) noexcept : threads_(threads) {
  if (threads_ == CountedThreads::every) {
    everyThreadCheckers.fetch_add(1, std::memory_order_seq_cst);
  } else {
    ++activeCheckers;
  }
  // Read after counting is switched on, so anything already added by then is part of the start and
  // is subtracted later.
  start_ = now();
}

RealtimeChecker::~RealtimeChecker() { stop(); }

// Gives running totals, not this checker's share. The three process-wide values are loaded one by
// one, so they are no single snapshot while other threads work.
RealtimeUsage RealtimeChecker::now() const noexcept {
  if (threads_ == CountedThreads::calling) return counted;
  return {allAllocations.load(std::memory_order_seq_cst), allReleases.load(std::memory_order_seq_cst),
          allLockWaits.load(std::memory_order_seq_cst)};
}

RealtimeUsage RealtimeChecker::usage() const noexcept { return stopped_ ? final_ : since(start_, now()); }

RealtimeUsage RealtimeChecker::stop() noexcept {
  // Only the first call takes the result and lowers the counter, so the destructor after an
  // explicit stop() changes nothing.
  if (!stopped_) {
    final_ = since(start_, now());
    stopped_ = true;
    if (threads_ == CountedThreads::every) {
      everyThreadCheckers.fetch_sub(1, std::memory_order_seq_cst);
    } else {
      --activeCheckers;
    }
  }
  return final_;
}

namespace detail {

std::int64_t heapInUse() noexcept { return liveBytes.load(); }
std::int64_t heapPeak() noexcept { return peakBytes.load(); }
// Lowers the peak to the present level, so that growth is measured from here and not from an
// earlier high.
void restartHeapPeak() noexcept { peakBytes.store(liveBytes.load()); }
void watchRelease(const void* pointer) noexcept {
  // Cleared before the new pointer is set: the other way round, a release falling between the two
  // stores would be wiped out.
  watchedFreed.store(false);
  watched.store(pointer);
}
bool watchedReleased() noexcept { return watchedFreed.load(); }

}  // namespace detail

}  // namespace tso::testing

namespace counting = tso::testing;

TSO_REPLACES void* operator new(std::size_t size) { return counting::allocate(size); }
TSO_REPLACES void* operator new[](std::size_t size) { return counting::allocate(size); }
TSO_REPLACES void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The exception has to be caught here, as one leaving a noexcept function would end the program.
  try {
    return counting::allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
// Passes on to the single-object form, so the request is still counted once.
TSO_REPLACES void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
TSO_REPLACES void* operator new(std::size_t size, std::align_val_t alignment) {
  return counting::allocateAligned(size, alignment);
}
TSO_REPLACES void* operator new[](std::size_t size, std::align_val_t alignment) {
  return counting::allocateAligned(size, alignment);
}
TSO_REPLACES void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return counting::allocateAligned(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
TSO_REPLACES void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  return operator new(size, alignment, tag);
}

// Every form of delete ends in release(); size and alignment are ignored because free() needs only
// the pointer.
TSO_REPLACES void operator delete(void* pointer) noexcept { counting::release(pointer); }
TSO_REPLACES void operator delete[](void* pointer) noexcept { counting::release(pointer); }
TSO_REPLACES void operator delete(void* pointer, std::size_t) noexcept { counting::release(pointer); }
TSO_REPLACES void operator delete[](void* pointer, std::size_t) noexcept { counting::release(pointer); }
TSO_REPLACES void operator delete(void* pointer, const std::nothrow_t&) noexcept { counting::release(pointer); }
TSO_REPLACES void operator delete[](void* pointer, const std::nothrow_t&) noexcept { counting::release(pointer); }
TSO_REPLACES void operator delete(void* pointer, std::align_val_t) noexcept { counting::release(pointer); }
TSO_REPLACES void operator delete[](void* pointer, std::align_val_t) noexcept { counting::release(pointer); }
TSO_REPLACES void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { counting::release(pointer); }
TSO_REPLACES void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { counting::release(pointer); }
TSO_REPLACES void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
  counting::release(pointer);
}
TSO_REPLACES void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept {
  counting::release(pointer);
}

extern "C" {

// Like the wrappers below, it hands arguments and result through unchanged, so callers see the
// real function's behaviour.
TSO_REPLACES int pthread_mutex_lock(pthread_mutex_t* mutex) {
  counting::countLockWait();
  return counting::next().mutexLock(mutex);
}

TSO_REPLACES int pthread_mutex_timedlock(pthread_mutex_t* mutex, const timespec* deadline) {
  counting::countLockWait();
  return counting::next().mutexTimedLock(mutex, deadline);
}

TSO_REPLACES int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
  counting::countLockWait();
  return counting::next().readLock(lock);
}

TSO_REPLACES int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
  counting::countLockWait();
  return counting::next().writeLock(lock);
}

// Taking the mutex again inside the wait is not counted apart: a lock followed by one wait gives
// 2.
TSO_REPLACES int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
  counting::countLockWait();
  return counting::next().conditionWait(condition, mutex);
}

TSO_REPLACES int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* deadline) {
  counting::countLockWait();
  return counting::next().conditionTimedWait(condition, mutex, deadline);
}

TSO_REPLACES int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const timespec* deadline) {
  counting::countLockWait();
  return counting::next().mutexClockLock(mutex, clock, deadline);
}

// A wait that runs into its deadline has been counted already, and its error code goes back to the
// caller.
TSO_REPLACES int pthread_rwlock_timedrdlock(pthread_rwlock_t* lock, const timespec* deadline) {
  counting::countLockWait();
  return counting::next().readTimedLock(lock, deadline);
}

TSO_REPLACES int pthread_rwlock_timedwrlock(pthread_rwlock_t* lock, const timespec* deadline) {
  counting::countLockWait();
  return counting::next().writeTimedLock(lock, deadline);
}

TSO_REPLACES int pthread_rwlock_clockrdlock(pthread_rwlock_t* lock, clockid_t clock, const timespec* deadline) {
  counting::countLockWait();
  return counting::next().readClockLock(lock, clock, deadline);
}

TSO_REPLACES int pthread_rwlock_clockwrlock(pthread_rwlock_t* lock, clockid_t clock, const timespec* deadline) {
  counting::countLockWait();
  return counting::next().writeClockLock(lock, clock, deadline);
}

TSO_REPLACES int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                                        const timespec* deadline) {
  counting::countLockWait();
  return counting::next().conditionClockWait(condition, mutex, clock, deadline);
}

TSO_REPLACES int sem_clockwait(sem_t* semaphore, clockid_t clock, const timespec* deadline) {
  counting::countLockWait();
  return counting::next().semaphoreClockWait(semaphore, clock, deadline);
}

// Counts even when the semaphore is above zero and the call returns at once.
TSO_REPLACES int sem_wait(sem_t* semaphore) {
  counting::countLockWait();
  return counting::next().semaphoreWait(semaphore);
}

TSO_REPLACES int sem_timedwait(sem_t* semaphore, const timespec* deadline) {
  counting::countLockWait();
  return counting::next().semaphoreTimedWait(semaphore, deadline);
}

}  // extern "C"
