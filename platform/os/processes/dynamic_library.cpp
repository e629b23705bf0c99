#include "platform/os/processes/dynamic_library.h"

#include <dlfcn.h>

#include <cerrno>
#include <utility>

#include "platform/os/errno_error.h"

namespace tessaro::platform::os {
namespace {

std::string lastDlError(const char* fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? text : fallback;
}

}  // namespace

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), pinned_(other.pinned_) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    pinned_ = other.pinned_;
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() { close(); }

DynamicLibrary DynamicLibrary::open(const std::string& path, DynamicLibraryOptions options) {
  DynamicLibrary library;
  library.pinned_ = options.pinned;
  library.handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (options.pinned ? RTLD_NODELETE : 0));
  if (library.handle_ == nullptr) {
    throw errorCode(ELIBACC, "dlopen failed: " + lastDlError(path.c_str()));
  }
  return library;
}

void* DynamicLibrary::symbol(const std::string& name) const {
  if (handle_ == nullptr) return nullptr;
  return ::dlsym(handle_, name.c_str());
}

void* DynamicLibrary::requireSymbol(const std::string& name) const {
  if (handle_ == nullptr) throw errorCode(EBADF, "dlsym failed: no library loaded");
  ::dlerror();  // a symbol may legitimately be null; only dlerror tells a failure apart
  void* address = ::dlsym(handle_, name.c_str());
  if (address == nullptr) {
    if (const char* text = ::dlerror(); text != nullptr) throw errorCode(ENOENT, std::string("dlsym failed: ") + text);
  }
  return address;
}

void DynamicLibrary::close() noexcept {
  if (handle_ != nullptr && !pinned_) ::dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace tessaro::platform::os
