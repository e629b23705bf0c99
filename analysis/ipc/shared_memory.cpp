#include "analysis/ipc/shared_memory.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "analysis/ipc/exception.h"

namespace tessaro::inference::ipc {

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : name_(std::move(other.name_)),
      handle_(std::move(other.handle_)),
      view_(std::move(other.view_)),
      size_(std::exchange(other.size_, 0)) {
  other.name_.clear();
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    close();
    name_ = std::move(other.name_);
    other.name_.clear();
    handle_ = std::move(other.handle_);
    view_ = std::move(other.view_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SharedMemory SharedMemory::create(const std::string& name, std::uint64_t size) {
  SharedMemory block;
  block.name_ = name;
  if (size == 0) throw IpcError("CreateFileMapping failed: " + name);
  try {
    block.handle_ = platform::os::NamedSharedMemory::create(name, size, platform::os::CreateMode::mustBeNew);
  } catch (const std::exception&) {
    throw IpcError("CreateFileMapping failed: " + name);
  }
  try {
    block.view_ = platform::os::MappedView::map(block.handle_.fd(), size);
  } catch (const std::exception&) {
    block.handle_.close();
    throw IpcError("MapViewOfFile failed: " + name);
  }
  block.size_ = size;
  return block;
}

SharedMemory SharedMemory::open(const std::string& name, std::uint64_t size) {
  SharedMemory block;
  block.name_ = name;
  try {
    block.handle_ = platform::os::NamedSharedMemory::open(name);
  } catch (const std::exception&) {
    throw IpcError("OpenFileMapping failed: " + name);
  }
  try {
    const std::uint64_t length = size != 0 ? size : block.handle_.size();
    block.view_ = platform::os::MappedView::map(block.handle_.fd(), length);
  } catch (const std::exception&) {
    block.handle_.close();
    throw IpcError("MapViewOfFile failed: " + name);
  }
  block.size_ = size;
  return block;
}

void SharedMemory::close() noexcept {
  view_.unmap();
  handle_.close();
  size_ = 0;
}

}  // namespace tessaro::inference::ipc
