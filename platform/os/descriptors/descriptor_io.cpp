/*
 * Offers blocking reads, complete writes and a wait on several descriptors, each of which retries
 * when a signal interrupts its system call. writeAll keeps a BrokenPipeSignalHold alive for its
 * whole run, so a vanished reader surfaces only as an exception. waitForAny moves no data: it
 * hands back an index into the caller's list, and the caller then reads from that descriptor.
 */
#include "platform/os/descriptors/descriptor_io.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "platform/os/errno_error.h"

namespace tessaro::platform::os {
namespace {

// Holds SIGPIPE back on this thread during one write, and discards the one that write raised, so
// that a broken pipe is an error like any other. A SIGPIPE pending before is left alone.
class BrokenPipeSignalHold {
 public:
  BrokenPipeSignalHold() {
    sigemptyset(&pipeSignal_);
    sigaddset(&pipeSignal_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Standard signals do not queue, so a SIGPIPE from the write would merge with one already
    // pending; this flag tells the destructor not to take that one.
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previousMask_);
  }
  BrokenPipeSignalHold(const BrokenPipeSignalHold&) = delete;
  BrokenPipeSignalHold& operator=(const BrokenPipeSignalHold&) = delete;
  ~BrokenPipeSignalHold() {
    // The signal has to be taken while it is still blocked, since restoring the mask first would
    // deliver it. The zero time-out keeps this from waiting when none is pending.
    if (raised_ && !wasPending_) {
      const timespec noWait{};
      while (sigtimedwait(&pipeSignal_, nullptr, &noWait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }
  void noteBrokenPipe() { raised_ = true; }

 private:
  sigset_t pipeSignal_;
  sigset_t previousMask_;
  bool wasPending_ = false;
  bool raised_ = false;
};

}  // namespace

std::size_t readSome(int fd, std::span<std::byte> buffer) {
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) throw errnoError("read");
  }
}

void writeAll(int fd, std::span<const std::byte> bytes) {
  BrokenPipeSignalHold hold;
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      if (error == EPIPE) hold.noteBrokenPipe();
      throw errorCode(error, "write failed");
    }
    // A write may accept only part: if 4 of 10 bytes go, the next round starts at byte 4 with 6
    // left.
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
}

std::optional<std::size_t> waitForAny(std::span<const int> fds,
                                      std::optional<std::chrono::milliseconds> timeout) {
  std::vector<pollfd> polled;
  polled.reserve(fds.size());
  for (int fd : fds) {
    // poll would skip a negative descriptor silently and could then wait forever.
    if (fd < 0) throw errorCode(EBADF, "poll failed");
    polled.push_back(pollfd{fd, POLLIN, 0});
  }
  // Fixed once, so that retries do not extend the wait: a 500 ms time-out interrupted after 200 ms
  // goes on for 300 ms.
  const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  for (;;) {
    timespec remaining{};
    if (timeout) {
      // Clamped because ppoll rejects a negative time with EINVAL; at zero it still looks once.
      const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                                 std::chrono::steady_clock::duration::zero());
      const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      remaining.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
      remaining.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    }
    const int ready = ::ppoll(polled.data(), polled.size(), timeout ? &remaining : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw errnoError("poll");
    }
    if (ready == 0) return std::nullopt;
    // The scan stops at the first entry with events, so a closed descriptor is reported only when
    // no ready one precedes it.
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].revents & POLLNVAL) throw errorCode(EBADF, "poll failed");
      if (polled[i].revents != 0) return i;
    }
  }
}

}  // namespace tessaro::platform::os
