#include "platform/os/memory/shared_memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <string>
#include <utility>

#include "platform/os/memory/object_name.h"
#include "platform/os/errno_error.h"

namespace tessaro::platform::os {
namespace {

constexpr mode_t kOwnerOnly = 0600;

off_t checkedLength(std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    throw errorCode(EFBIG, "shared memory size too large");
  }
  return static_cast<off_t>(size);
}

std::uint64_t objectSize(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw errnoError("fstat");
  return static_cast<std::uint64_t>(info.st_size);
}

// No such process, or one that has ended and waits to be reaped (a zombie uses nothing again).
bool processHasEnded(pid_t id) {
  if (::kill(id, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;  // it went meanwhile
  const std::size_t nameEnd = text.rfind(") ");
  if (nameEnd == std::string::npos || nameEnd + 2 >= text.size()) return false;
  const char state = text[nameEnd + 2];
  return state == 'Z' || state == 'X';
}

// Unlinks the objects whose names begin with the prefix and that `removable` picks; how many went.
std::size_t removeNamedObjects(std::string_view windowsPrefix, const std::function<bool(const std::string&)>& removable) {
  // The POSIX name without its leading "/" is the file's name in the shared-memory folder.
  const std::string prefix = posixObjectName(windowsPrefix).substr(1);
  DIR* folder = ::opendir("/dev/shm");
  if (folder == nullptr) return 0;
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (!name.starts_with(prefix) || !removable(name)) continue;
    if (::shm_unlink(("/" + name).c_str()) == 0) ++removed;
  }
  ::closedir(folder);
  return removed;
}

}  // namespace

NamedSharedMemory::NamedSharedMemory(NamedSharedMemory&& other) noexcept
    : fd_(std::move(other.fd_)),
      posixName_(std::move(other.posixName_)),
      createdHere_(std::exchange(other.createdHere_, false)) {}

NamedSharedMemory& NamedSharedMemory::operator=(NamedSharedMemory&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::move(other.fd_);
    posixName_ = std::move(other.posixName_);
    createdHere_ = std::exchange(other.createdHere_, false);
  }
  return *this;
}

NamedSharedMemory::~NamedSharedMemory() { close(); }

NamedSharedMemory NamedSharedMemory::create(std::string_view windowsName, std::uint64_t size,
                                            CreateMode mode) {
  const off_t length = checkedLength(size);
  NamedSharedMemory memory;
  memory.posixName_ = posixObjectName(windowsName);
  const char* name = memory.posixName_.c_str();
  // The object is created with O_EXCL in both modes, so that this handle knows whether it is the
  // creator; an existing object is then opened as it is. The name can vanish between the two
  // calls when its creator closes, so the pair is retried.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::shm_open(name, O_RDWR | O_CREAT | O_EXCL, kOwnerOnly);
    if (fd >= 0) {
      memory.fd_.reset(fd);
      memory.createdHere_ = true;
      // The storage is reserved now, as a committed mapping is: pages the shared-memory folder
      // has no room for would otherwise surface as SIGBUS on the first write that touches them.
      if (length > 0) {
        if (const int rc = ::posix_fallocate(fd, 0, length); rc != 0) {
          memory.close();
          throw errorCode(rc, "posix_fallocate failed");
        }
      }
      return memory;
    }
    if (errno != EEXIST || mode == CreateMode::mustBeNew) throw errnoError("shm_open");
    fd = ::shm_open(name, O_RDWR, 0);
    if (fd >= 0) {
      memory.fd_.reset(fd);
      return memory;
    }
    if (errno != ENOENT) throw errnoError("shm_open");
  }
  throw errorCode(EAGAIN, "shm_open failed: the name kept appearing and vanishing");
}

NamedSharedMemory NamedSharedMemory::open(std::string_view windowsName, bool writable) {
  NamedSharedMemory memory;
  memory.posixName_ = posixObjectName(windowsName);
  const int fd = ::shm_open(memory.posixName_.c_str(), writable ? O_RDWR : O_RDONLY, 0);
  if (fd < 0) throw errnoError("shm_open");
  memory.fd_.reset(fd);
  return memory;
}

std::uint64_t NamedSharedMemory::size() const { return objectSize(fd_.get()); }

void NamedSharedMemory::close() noexcept {
  if (createdHere_) {
    ::shm_unlink(posixName_.c_str());
    createdHere_ = false;
  }
  fd_.reset();
}

std::size_t removeNamedSharedMemory(std::string_view windowsPrefix) {
  return removeNamedObjects(windowsPrefix, [](const std::string&) { return true; });
}

std::size_t removeNamedSharedMemoryOfEndedProcesses(
    std::string_view windowsPrefix, const std::function<std::optional<int>(const std::string& windowsName)>& creatorOf) {
  return removeNamedObjects(windowsPrefix, [&](const std::string& name) {
    const std::optional<int> creator = creatorOf(name);
    // 0 and below would address process groups.
    return creator && *creator > 0 && processHasEnded(*creator);
  });
}

UniqueFd createAnonymousRegion(std::string_view debugName, std::uint64_t size) {
  const off_t length = checkedLength(size);
  const std::string name(debugName.substr(0, 249));  // memfd_create takes at most 249 bytes
  UniqueFd fd(::memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) throw errnoError("memfd_create");
  if (::ftruncate(fd.get(), length) != 0) throw errnoError("ftruncate");
  // Sealed at its size, so a process holding the descriptor cannot shrink it under another
  // process's mapping (whose next access would then raise SIGBUS).
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    throw errnoError("fcntl(F_ADD_SEALS)");
  }
  return fd;
}

MappedView::MappedView(MappedView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      mappingBase_(std::exchange(other.mappingBase_, nullptr)),
      mappingLength_(std::exchange(other.mappingLength_, 0)) {}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
    mappingBase_ = std::exchange(other.mappingBase_, nullptr);
    mappingLength_ = std::exchange(other.mappingLength_, 0);
  }
  return *this;
}

MappedView::~MappedView() { unmap(); }

MappedView MappedView::map(int fd, std::uint64_t length, bool writable, std::uint64_t offset) {
  if (length == 0) throw errorCode(EINVAL, "mapping of zero bytes");
  const std::uint64_t objectLength = objectSize(fd);
  if (offset > objectLength || length > objectLength - offset) {
    throw errorCode(EINVAL, "mapping past the end of the object");
  }
  // mmap wants a page-aligned offset; the view starts inside the first page instead.
  const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t alignedOffset = offset - offset % pageSize;
  const std::uint64_t lead = offset - alignedOffset;
  if (length + lead > std::numeric_limits<std::size_t>::max()) {
    throw errorCode(ENOMEM, "mapping too large");
  }
  const int protection = PROT_READ | (writable ? PROT_WRITE : 0);
  void* base = ::mmap(nullptr, static_cast<std::size_t>(length + lead), protection, MAP_SHARED, fd,
                      static_cast<off_t>(alignedOffset));
  if (base == MAP_FAILED) throw errnoError("mmap");
  MappedView view;
  view.mappingBase_ = base;
  view.mappingLength_ = static_cast<std::size_t>(length + lead);
  view.data_ = static_cast<char*>(base) + lead;
  view.length_ = length;
  return view;
}

void MappedView::unmap() noexcept {
  if (mappingBase_ != nullptr) ::munmap(mappingBase_, mappingLength_);
  mappingBase_ = nullptr;
  mappingLength_ = 0;
  data_ = nullptr;
  length_ = 0;
}

}  // namespace tessaro::platform::os
