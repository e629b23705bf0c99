#pragma once
// Anonymous pipes (CreatePipe). Both ends are close-on-exec: a child receives an end only through
// the explicit descriptor list of ChildProcess.
#include <cstddef>

#include "platform/os/descriptors/unique_fd.h"

namespace tessaro::platform::os {

struct Pipe {
  UniqueFd readEnd;
  UniqueFd writeEnd;

  // Throws std::system_error ("pipe2 failed").
  static Pipe create();
  // As create(), then asks for a buffer of `suggestedCapacity` bytes, as CreatePipe's size is a
  // suggestion: when the system's limit for this user refuses it, the pipe keeps its default.
  static Pipe create(std::size_t suggestedCapacity);
};

// Sets the capacity of the pipe behind either end and returns what the kernel granted (at least
// `bytes`, rounded up to pages). Throws std::system_error ("fcntl(F_SETPIPE_SZ) failed"; EPERM
// above the limit for unprivileged users, /proc/sys/fs/pipe-max-size).
std::size_t setPipeCapacity(int fd, std::size_t bytes);
std::size_t pipeCapacity(int fd);

}  // namespace tessaro::platform::os
