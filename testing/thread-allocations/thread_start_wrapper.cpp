// The process's pthread_create, when this library is preloaded: each call is counted on the thread
// that makes it and passed on to the C library's own. Under a sanitizer, whose runtime comes first in
// the preload list, the sanitizer's pthread_create takes the call and passes it on here, as to the
// next library that has the function.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "testing/thread-allocations/counted_threads.h"

namespace counted = tso::testing::allocations;

namespace {

using ThreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<ThreadCreate> nextCreate{nullptr};

ThreadCreate lookUpNext() {
  return reinterpret_cast<ThreadCreate>(dlsym(RTLD_NEXT, "pthread_create"));
}

// Looked up as the library loads, so that no count sees the look-up's own allocations.
__attribute__((constructor)) void findNextCreate() { nextCreate.store(lookUpNext()); }

}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                                     const pthread_attr_t* attributes,
                                                                     void* (*start)(void*), void* argument) {
  ThreadCreate next = nextCreate.load();
  if (next == nullptr) {
    next = lookUpNext();
    if (next == nullptr) return EAGAIN;
    nextCreate.store(next);
  }
  counted::note(counted::Call::threadStart);
  return next(thread, attributes, start, argument);
}
