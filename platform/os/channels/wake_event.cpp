#include "platform/os/channels/wake_event.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/os/errno_error.h"

namespace tessaro::platform::os {

WakeEvent::WakeEvent(ResetMode mode, bool initiallySignalled)
    : fd_(::eventfd(initiallySignalled ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)), mode_(mode) {
  if (!fd_) throw errnoError("eventfd");
}

WakeEvent WakeEvent::adopt(UniqueFd fd, ResetMode mode) {
  // Reads and writes must never block: an event shared with another process may come without the
  // flag, and a blocking read would hang a wait whose signal another waiter took.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0) throw errnoError("fcntl(F_GETFL)");
  if (!(flags & O_NONBLOCK) && ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    throw errnoError("fcntl(F_SETFL)");
  }
  WakeEvent event;
  event.fd_ = std::move(fd);
  event.mode_ = mode;
  return event;
}

void WakeEvent::signal() {
  const std::uint64_t one = 1;
  while (::write(fd_.get(), &one, sizeof one) < 0) {
    if (errno == EINTR) continue;
    // EAGAIN: the counter is at its limit, so the event is signalled already.
    if (errno == EAGAIN) return;
    throw errnoError("write");
  }
}

bool WakeEvent::consume() {
  std::uint64_t count = 0;
  for (;;) {
    if (::read(fd_.get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count)) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return false;
    throw errnoError("read");
  }
}

void WakeEvent::reset() { consume(); }

bool WakeEvent::wait(std::chrono::nanoseconds timeout) {
  return waitUntil(std::chrono::steady_clock::now() + timeout);
}

void WakeEvent::wait() { waitUntil(std::nullopt); }

bool WakeEvent::waitUntil(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!fd_) throw errorCode(EBADF, "poll failed: no event");
  for (;;) {
    timespec remaining{};
    if (deadline) {
      const auto left = *deadline - std::chrono::steady_clock::now();
      const auto nanoseconds =
          std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
      remaining.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
      remaining.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    }
    pollfd polled{fd_.get(), POLLIN, 0};
    const int ready = ::ppoll(&polled, 1, deadline ? &remaining : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw errnoError("poll");
    }
    if (ready == 0) return false;
    if (polled.revents & POLLNVAL) throw errorCode(EBADF, "poll failed");
    if (mode_ == ResetMode::manual) return true;
    // Another waiter may have taken the signal between poll and read: then wait on.
    if (consume()) return true;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return false;
  }
}

}  // namespace tessaro::platform::os
