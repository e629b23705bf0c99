#pragma once
// ANGLE's two libraries as Mesa provides them: libGLESv2.so.2 and libEGL.so.1, pinned.
#include <optional>
#include <string>

#include "platform/os/processes/dynamic_library.h"

namespace tessaro::platform::gl {

inline constexpr const char* kGlesFileName = "libGLESv2.so.2";
inline constexpr const char* kEglFileName = "libEGL.so.1";

// LoadLibraryW: the library at path (a bare file name searches the system's), never unloaded.
// Failure: none, with "can't load " + path + " (" + the loader's text + ")".
std::optional<os::DynamicLibrary> loadLibrary(const std::string& path, std::string& error);

class GlesLibraries {
 public:
  // Loads libGLESv2 and then libEGL from directory. An empty directory, or one that holds neither
  // file, takes the system's by soname; otherwise both come from the directory.
  static std::optional<GlesLibraries> load(const std::string& directory, std::string& error);

  // The path that load() gives the loader for a file name.
  static std::string libraryPath(const std::string& directory, const std::string& fileName);

  // An EGL entry point: libEGL's export, else eglGetProcAddress's answer; null when neither has it.
  void* eglEntry(const char* name) const;
  // A GL entry point: libGLESv2's export, else eglGetProcAddress's answer.
  void* glEntry(const char* name) const;

  const os::DynamicLibrary& gles() const noexcept { return gles_; }
  const os::DynamicLibrary& egl() const noexcept { return egl_; }

 private:
  void* procAddress(const char* name) const;

  os::DynamicLibrary gles_;
  os::DynamicLibrary egl_;
  void* (*getProcAddress_)(const char*) = nullptr;
};

}  // namespace tessaro::platform::gl
