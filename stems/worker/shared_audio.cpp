#include "stems/worker/shared_audio.h"

#include <stdexcept>
#include <system_error>

namespace tessaro::stems_worker {

void SharedAudio::map(const std::string& name, std::uint64_t size) {
  unmap();
  try {
    mapping_ = platform::os::NamedSharedMemory::open(name, true);
  } catch (const std::system_error& error) {
    throw std::runtime_error("Failed to open shared memory '" + name + "': error " + std::to_string(error.code().value()));
  }
  try {
    view_ = platform::os::MappedView::map(mapping_.fd(), size, true);
  } catch (const std::system_error& error) {
    mapping_.close();
    throw std::runtime_error("Failed to map shared memory '" + name + "': error " + std::to_string(error.code().value()));
  }
}

void SharedAudio::unmap() noexcept {
  view_.unmap();
  mapping_.close();
}

}  // namespace tessaro::stems_worker
