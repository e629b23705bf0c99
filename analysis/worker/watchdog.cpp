/*
 * Measures silence on the steady clock, which clock adjustments do not move, and fires at most
 * once per start.
 */
#include "analysis/worker/watchdog.h"

#include <chrono>
#include <cstdlib>

namespace tessaro::inference::worker {
namespace {

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void Watchdog::touch() noexcept { lastActivityMs_.store(nowMs()); }

void Watchdog::start(std::int32_t timeoutMs) {
  timeoutMs_ = timeoutMs;
  // Stamped before the thread exists, since the initial 0 would look like a long silence.
  lastActivityMs_.store(nowMs());
  running_.store(true);
  thread_ = std::thread([this] { loop(); });
}

void Watchdog::stop() {
  running_.store(false);
  if (!thread_.joinable()) return;
  // A thread cannot join itself, which would happen when the handler calls stop.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void Watchdog::loop() {
  while (running_.load()) {
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    if (!running_.load()) return;
    if (nowMs() - lastActivityMs_.load() <= timeoutMs_) continue;
    // The exchange settles a race with stop: if stop has cleared the flag since the last test, the
    // handler is not called.
    if (!running_.exchange(false)) return;
    if (!handler_) std::_Exit(2);
    handler_();
    return;
  }
}

}  // namespace tessaro::inference::worker
