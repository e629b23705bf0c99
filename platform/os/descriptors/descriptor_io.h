#pragma once
// Reading and writing pipes and sockets (ReadFile/WriteFile on pipe handles) and waiting on several
// descriptors at once (WaitForMultipleObjects): pipes, sockets, wake events and child processes'
// descriptors all become ready the same way.
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

namespace tessaro::platform::os {

// Reads what is there, up to the buffer's size, blocking until at least one byte arrives.
// Returns 0 at the end of the stream. Throws std::system_error ("read failed").
std::size_t readSome(int fd, std::span<std::byte> buffer);

// Writes every byte. A reader that has gone gives EPIPE as an error, never a SIGPIPE that would
// end this process. Throws std::system_error ("write failed").
void writeAll(int fd, std::span<const std::byte> bytes);

// Waits until one of the descriptors is readable, at its end, or in error, and returns the lowest
// such index; empty when the time-out passes (no time-out: wait without limit). Readiness is only
// reported: an automatic WakeEvent is consumed by its own wait. Throws std::system_error
// ("poll failed"; EBADF for a descriptor that is not open).
std::optional<std::size_t> waitForAny(std::span<const int> fds,
                                      std::optional<std::chrono::milliseconds> timeout);

}  // namespace tessaro::platform::os
