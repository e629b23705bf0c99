#pragma once
// Library loading (LoadLibrary, GetProcAddress, FreeLibrary) through dlopen, dlsym and dlclose.
#include <string>

namespace tessaro::platform::os {

struct DynamicLibraryOptions {
  // Never unloaded (RTLD_NODELETE); close() only forgets the handle. For libraries whose threads
  // or static objects may outlive every user.
  bool pinned = false;
};

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  DynamicLibrary(DynamicLibrary&&) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&&) noexcept;
  ~DynamicLibrary();

  // Loads a library by path, or by file name from the system's search path, resolving all its
  // symbols now and keeping them to itself. Throws std::system_error (ELIBACC) whose text is
  // "dlopen failed: " and dlerror's text.
  static DynamicLibrary open(const std::string& path, DynamicLibraryOptions options = {});

  // The symbol's address, or null when the library has none by that name (GetProcAddress).
  void* symbol(const std::string& name) const;
  // As symbol(), but a missing symbol throws std::system_error (ENOENT) with "dlsym failed: " and
  // dlerror's text.
  void* requireSymbol(const std::string& name) const;
  template <typename Function>
  Function* function(const std::string& name) const {
    return reinterpret_cast<Function*>(symbol(name));
  }

  bool valid() const noexcept { return handle_ != nullptr; }
  void* handle() const noexcept { return handle_; }
  // Unloads the library (dlclose), unless it is pinned; its symbols must no longer be used.
  void close() noexcept;

 private:
  void* handle_ = nullptr;
  bool pinned_ = false;
};

}  // namespace tessaro::platform::os
