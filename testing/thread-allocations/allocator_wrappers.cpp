// The C allocator of the whole process, when this library is preloaded: each function counts its
// call and passes it on to glibc's own. operator new and delete reach these through libstdc++, and
// so do the allocations of every library, whatever its symbol binding. A realloc of a block counts
// as a release as well as an allocation, since it may free the block. Under a sanitizer, whose
// runtime comes first in the preload list and whose allocator then serves every call, these stand
// unused and the sanitizer's hooks count instead (sanitizer_hooks.cpp).
#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "testing/thread-allocations/allocator_wrappers.h"
#include "testing/thread-allocations/counted_threads.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* pointer);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace counted = tso::testing::allocations;

namespace {

// Set by this library's malloc while interposesAllocator asks whether calls reach it.
__thread int probing __attribute__((tls_model("initial-exec"))) = 0;
__thread int probed __attribute__((tls_model("initial-exec"))) = 0;

void* allocated(void* pointer) {
  counted::note(counted::Call::allocation);
  return pointer;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* malloc(std::size_t size) {
  if (probing != 0) probed = 1;
  return allocated(__libc_malloc(size));
}

__attribute__((visibility("default"))) void free(void* pointer) {
  if (pointer != nullptr) counted::note(counted::Call::release);
  __libc_free(pointer);
}

__attribute__((visibility("default"))) void* calloc(std::size_t count, std::size_t size) {
  return allocated(__libc_calloc(count, size));
}

__attribute__((visibility("default"))) void* realloc(void* pointer, std::size_t size) {
  if (pointer != nullptr) counted::note(counted::Call::release);
  if (pointer != nullptr && size == 0) return __libc_realloc(pointer, size);
  return allocated(__libc_realloc(pointer, size));
}

__attribute__((visibility("default"))) void* reallocarray(void* pointer, std::size_t count, std::size_t size) {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(pointer, bytes);
}

__attribute__((visibility("default"))) void* memalign(std::size_t alignment, std::size_t size) {
  return allocated(__libc_memalign(alignment, size));
}

__attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return allocated(__libc_memalign(alignment, size));
}

__attribute__((visibility("default"))) int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0) return EINVAL;
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *result = allocated(pointer);
  return 0;
}

__attribute__((visibility("default"))) void* valloc(std::size_t size) { return allocated(__libc_valloc(size)); }

__attribute__((visibility("default"))) void* pvalloc(std::size_t size) { return allocated(__libc_pvalloc(size)); }

}  // extern "C"

namespace tso::testing::allocations {

bool interposesAllocator() noexcept {
  // A call of the process's malloc reaches this library's exactly when it was preloaded ahead of
  // every other allocator. The call goes through the process's look-up: a call from here could be
  // bound to this library's own malloc, and an address would not tell (the program's own may stand
  // for the first allocator's).
  using Allocate = void* (*)(std::size_t);
  using Release = void (*)(void*);
  const auto first = reinterpret_cast<Allocate>(dlsym(RTLD_DEFAULT, "malloc"));
  const auto release = reinterpret_cast<Release>(dlsym(RTLD_DEFAULT, "free"));
  if (first == nullptr || release == nullptr) return false;
  probed = 0;
  probing = 1;
  void* block = first(1);
  probing = 0;
  release(block);
  return probed != 0;
}

}  // namespace tso::testing::allocations
