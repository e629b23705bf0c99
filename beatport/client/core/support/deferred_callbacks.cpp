#include "beatport/client/core/support/deferred_callbacks.h"

#include <vector>

namespace beatport {
namespace {

thread_local int heldLocks = 0;
thread_local std::vector<std::function<void()>> queued;

void run(const std::function<void()>& call) noexcept {
  try {
    call();
  } catch (...) {
    // A host callback that throws loses its report, never the library's state.
  }
}

}  // namespace

void DeferredCallbacks::deliver(std::function<void()> call) {
  if (heldLocks > 0) {
    queued.push_back(std::move(call));
    return;
  }
  run(call);
}

void DeferredCallbacks::lockTaken() noexcept { ++heldLocks; }

void DeferredCallbacks::lockLeft() {
  if (--heldLocks > 0) return;
  // Calls queued by these callbacks themselves (under locks they take and leave again) run in their
  // own turn, in the order they were raised.
  while (!queued.empty() && heldLocks == 0) {
    std::vector<std::function<void()>> calls;
    calls.swap(queued);
    for (const auto& call : calls) run(call);
  }
}

}  // namespace beatport
