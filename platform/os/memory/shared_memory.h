#pragma once
// Named shared memory (shm_open, mode 0600) and anonymous shared regions (memfd_create), with
// mappings that never reach past the object's real size.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/os/descriptors/unique_fd.h"

namespace tessaro::platform::os {

enum class CreateMode {
  openOrCreate,  // an object that already exists is opened and keeps its size
  mustBeNew,     // O_EXCL: fails with EEXIST when the name exists
};

// A named object: the creator unlinks the name when it closes its handle; openers never do.
class NamedSharedMemory {
 public:
  NamedSharedMemory() = default;
  NamedSharedMemory(NamedSharedMemory&&) noexcept;
  NamedSharedMemory& operator=(NamedSharedMemory&&) noexcept;
  ~NamedSharedMemory();

  // Creates (or opens, for openOrCreate) the object by its Windows name. A new object is sized to
  // `size` with its storage reserved (ENOSPC when the system has no room for it); an existing one
  // keeps its size, never truncated. Throws std::system_error.
  static NamedSharedMemory create(std::string_view windowsName, std::uint64_t size, CreateMode mode);
  // Opens an existing object by its Windows name. Throws std::system_error (ENOENT when missing).
  static NamedSharedMemory open(std::string_view windowsName, bool writable = true);

  int fd() const noexcept { return fd_.get(); }
  const std::string& posixName() const noexcept { return posixName_; }
  bool createdHere() const noexcept { return createdHere_; }
  // Real size of the object now (fstat). Throws std::system_error.
  std::uint64_t size() const;
  // Closes the handle; unlinks the name when this handle created it.
  void close() noexcept;

 private:
  UniqueFd fd_;
  std::string posixName_;
  bool createdHere_ = false;
};

// Removes every named object whose Windows name begins with `windowsPrefix` and returns how many
// went: the names a process that was killed left behind (Windows frees an object with its last
// handle, so a dead creator leaves nothing there). Mappings that others hold stay valid. Throws
// std::invalid_argument for a prefix that is no object name.
std::size_t removeNamedSharedMemory(std::string_view windowsPrefix);

// Removes every named object whose Windows name begins with `windowsPrefix` and whose creator, the
// process id that `creatorOf` reads from the whole name, no longer runs (or has ended and waits to
// be reaped), and returns how many went: what a creator that was killed left behind, for a later
// session of its program to free. `creatorOf` gives nothing for a name that is not of its kind; such
// names, and those of a running process (also one that reuses a dead creator's id), stay. Throws
// std::invalid_argument for a prefix that is no object name.
std::size_t removeNamedSharedMemoryOfEndedProcesses(
    std::string_view windowsPrefix, const std::function<std::optional<int>(const std::string& windowsName)>& creatorOf);

// Anonymous shared region (memfd_create) of a fixed size, to hand to a child by descriptor.
UniqueFd createAnonymousRegion(std::string_view debugName, std::uint64_t size);

// A mapping of [offset, offset + length) of a descriptor. map() checks the object's real size with
// fstat first and throws std::system_error(EINVAL-like, "mapping past the end of the object") when
// the range does not fit, so no access can touch pages beyond the object (which would raise SIGBUS).
// The offset need not be page-aligned.
class MappedView {
 public:
  MappedView() = default;
  MappedView(MappedView&&) noexcept;
  MappedView& operator=(MappedView&&) noexcept;
  ~MappedView();

  static MappedView map(int fd, std::uint64_t length, bool writable = true, std::uint64_t offset = 0);

  void* data() const noexcept { return data_; }
  std::uint64_t length() const noexcept { return length_; }
  void unmap() noexcept;

 private:
  void* data_ = nullptr;
  std::uint64_t length_ = 0;
  void* mappingBase_ = nullptr;  // page-aligned start that mmap returned
  std::size_t mappingLength_ = 0;
};

}  // namespace tessaro::platform::os
