#include "testing/thread-allocations/sanitizer_hooks.h"

#include <dlfcn.h>

#include <cstddef>

#include "testing/thread-allocations/counted_threads.h"

namespace tso::testing::allocations {
namespace {

using AllocationHook = void (*)(const volatile void*, std::size_t);
using ReleaseHook = void (*)(const volatile void*);
using InstallHooks = int (*)(AllocationHook, ReleaseHook);

void allocationHook(const volatile void*, std::size_t) { note(Call::allocation); }

// The sanitizers call it for every release of a block, realloc's included.
void releaseHook(const volatile void* pointer) {
  if (pointer != nullptr) note(Call::release);
}

bool install() noexcept {
  // Looked up rather than linked, so that the one library serves the plain and the sanitized runs.
  const auto installHooks =
      reinterpret_cast<InstallHooks>(dlsym(RTLD_DEFAULT, "__sanitizer_install_malloc_and_free_hooks"));
  return installHooks != nullptr && installHooks(&allocationHook, &releaseHook) != 0;
}

}  // namespace

bool countsThroughSanitizerHooks() noexcept {
  static const bool installed = install();
  return installed;
}

}  // namespace tso::testing::allocations
