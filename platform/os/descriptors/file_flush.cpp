#include "platform/os/descriptors/file_flush.h"

#include <unistd.h>

namespace tessaro::platform::os {

bool flushToDevice(std::FILE* file) noexcept {
  return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
}

}  // namespace tessaro::platform::os
