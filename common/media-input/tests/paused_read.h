#pragma once
// A pause in one read of this process: the next pread at the offset given runs an action on the
// reading thread before it reads, so that a test can change a file at a chosen point inside a
// reader. Every other pread goes straight to the C library's.
#include <cstdint>
#include <functional>

namespace tessaro::media::testing {

// Arms the pause; the action runs once, then the pause is disarmed.
void pauseReadAt(std::int64_t offset, std::function<void()> action);
// Runs the action before every pread of this process, on the reading thread, until it is given an
// empty one: a reader on a busy machine, whose every read another program's write may come before.
void beforeEveryRead(std::function<void()> action);

}  // namespace tessaro::media::testing
