#include "decode-addon/files/file_rewrite.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <system_error>
#include <vector>

#include "common/long-paths/local_file.h"
#include "platform/os/descriptors/file_flush.h"
#include "platform/os/descriptors/file_lock.h"
#include "platform/os/descriptors/positional_read.h"
#include "platform/os/descriptors/positional_write.h"

namespace {

namespace os = tessaro::platform::os;

constexpr std::size_t kCopyBlockBytes = std::size_t{1} << 20;

std::system_error systemError(int code, const char* what) {
  return std::system_error(code != 0 ? code : EIO, std::generic_category(), what);
}

os::UniqueFd openRegular(const std::string& path, tessaro::paths::FileAccess access) {
  os::UniqueFd file(tessaro::paths::openDescriptor(path, access));
  if (!file) throw systemError(errno, "open failed");
  return file;
}

}  // namespace

FileRewrite::FileRewrite(const std::string& path) : file_(openRegular(path, tessaro::paths::FileAccess::ReadWrite)) {
  try {
    os::lockExclusively(file_.get());
  } catch (const std::system_error& error) {
    // A network file system without a lock service: rewrites there exclude each other only within
    // this process, through the callers' own locks.
    if (error.code() != std::errc::no_lock_available && error.code() != std::errc::operation_not_supported) throw;
  }
}

std::uint64_t FileRewrite::size() const { return os::fileSize(file_.get()); }

void FileRewrite::read(std::span<std::uint8_t> into) const {
  std::uint64_t offset = 0;
  while (offset < into.size()) {
    const std::size_t count = os::readAt(file_.get(), offset, std::as_writable_bytes(into.subspan(offset)));
    if (count == 0) throw systemError(EIO, "the file is shorter than its size");
    offset += count;
  }
}

void FileRewrite::reserveFor(std::uint64_t size) {
  const std::uint64_t current = this->size();
  if (size <= current) return;
  try {
    os::reserveRoom(file_.get(), current, size - current);
  } catch (const std::system_error&) {
    // A reservation that ran out of room part way may have lengthened the file.
    try {
      os::resizeFile(file_.get(), current);
    } catch (const std::system_error&) {
    }
    throw;
  }
}

void FileRewrite::complete(std::uint64_t size) {
  os::resizeFile(file_.get(), size);
  if (!os::flushToDevice(file_.get())) throw systemError(errno, "fsync failed");
}

void FileRewrite::replace(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> previous) {
  reserveFor(bytes.size());
  try {
    os::writeAt(file_.get(), 0, std::as_bytes(bytes));
    complete(bytes.size());
  } catch (const std::system_error&) {
    if (!previous.empty()) {
      try {
        os::writeAt(file_.get(), 0, std::as_bytes(previous));
        complete(previous.size());
      } catch (const std::system_error&) {
        // The first failure is the one to report.
      }
    }
    throw;
  }
}

void FileRewrite::replaceWithFile(const std::string& source) {
  const os::UniqueFd input = openRegular(source, tessaro::paths::FileAccess::ReadOnly);
  const std::uint64_t size = os::fileSize(input.get());
  reserveFor(size);
  std::vector<std::byte> block(kCopyBlockBytes);
  for (std::uint64_t offset = 0; offset < size;) {
    const std::size_t count =
        os::readAt(input.get(), offset, std::span(block.data(), std::min<std::uint64_t>(block.size(), size - offset)));
    if (count == 0) throw systemError(EIO, "the file to copy is shorter than its size");
    os::writeAt(file_.get(), offset, std::span(block.data(), count));
    offset += count;
  }
  complete(size);
}
