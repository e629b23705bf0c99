/*
 * Creates close-on-exec pipes and sets or reads the size of the kernel buffer that both ends
 * share, which is why the sized create() need only pass the write end on.
 */
#include "platform/os/channels/pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include "platform/os/errno_error.h"

namespace tessaro::platform::os {

Pipe Pipe::create() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw errnoError("pipe2");
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

Pipe Pipe::create(std::size_t suggestedCapacity) {
  Pipe pipe = create();
  try {
    setPipeCapacity(pipe.writeEnd.get(), suggestedCapacity);
  } catch (const std::system_error& error) {
    // Any other error, such as EINVAL for a size above INT_MAX, is rethrown, and unwinding closes
    // both ends.
    if (error.code().value() != EPERM) throw;
  }
  return pipe;
}

std::size_t setPipeCapacity(int fd, std::size_t bytes) {
  // The call takes an int, so without this check 4294967296 would be narrowed to 0.
  if (bytes > static_cast<std::size_t>(INT_MAX)) throw errorCode(EINVAL, "fcntl(F_SETPIPE_SZ) failed");
  const int granted = ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
  if (granted < 0) throw errnoError("fcntl(F_SETPIPE_SZ)");
  return static_cast<std::size_t>(granted);
}

std::size_t pipeCapacity(int fd) {
  const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  if (capacity < 0) throw errnoError("fcntl(F_GETPIPE_SZ)");
  return static_cast<std::size_t>(capacity);
}

}  // namespace tessaro::platform::os
