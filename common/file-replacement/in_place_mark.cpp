#include "common/file-replacement/in_place_mark.h"

#include <optional>
#include <system_error>

namespace tessaro::files {

namespace os = platform::os;

InPlaceMark::InPlaceMark(int file) noexcept : file_(file) {
  try {
    os::tryLockRange(file_, kRange, false);
  } catch (const std::system_error&) {
    // No range locks here: readers cannot tell, as they cannot tell any holder of the file's lock.
  }
}

InPlaceMark::~InPlaceMark() {
  try {
    os::unlockRange(file_, kRange);
  } catch (const std::system_error&) {
    // The mark goes with the open file when it closes.
  }
}

bool InPlaceMark::isHeldElsewhere(int file) noexcept {
  try {
    const std::optional<os::RangeHolder> holder = os::rangeHolder(file, kRange);
    return holder && holder->byOpenFile;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace tessaro::files
