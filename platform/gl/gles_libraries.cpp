/*
 * Opens the GLES library and then the EGL one, and resolves entry points from them. One directory
 * check decides whether a bare soname or a full path goes to the loader. A failed load stops there
 * and hands its text back through the error string, while lookups try a library's own exports
 * before asking eglGetProcAddress.
 */
#include "platform/gl/gles_libraries.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tessaro::platform::gl {
namespace {

// DynamicLibrary's text is "dlopen failed: " + dlerror's text + ": " + the errno text; the loader's
// own words are the middle.
std::string loaderText(const std::system_error& failure) {
  std::string_view text = failure.what();
  constexpr std::string_view prefix = "dlopen failed: ";
  // Either part is cut only when present, so a message of another form passes through whole.
  // "dlopen failed: bad header: Invalid argument" with the code text "Invalid argument" becomes
  // "bad header".
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  const std::string suffix = ": " + failure.code().message();
  if (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return std::string(text);
}

bool holdsEither(const std::string& directory) {
  // The error_code overload makes an unreadable directory count as not holding the file instead of
  // throwing.
  std::error_code ignored;
  const std::filesystem::path folder(directory);
  return std::filesystem::exists(folder / kGlesFileName, ignored) ||
         std::filesystem::exists(folder / kEglFileName, ignored);
}

}  // namespace

std::optional<os::DynamicLibrary> loadLibrary(const std::string& path, std::string& error) {
  try {
    return os::DynamicLibrary::open(path, {.pinned = true});
  } catch (const std::system_error& failure) {
    error = "can't load " + path + " (" + loaderText(failure) + ")";
    return std::nullopt;
  }
}

std::string GlesLibraries::libraryPath(const std::string& directory, const std::string& fileName) {
  // One file is enough to commit to the directory: with only libEGL.so.1 there, the GLES path
  // still points into it and load() fails rather than mixing two sources.
  if (directory.empty() || !holdsEither(directory)) return fileName;
  return (std::filesystem::path(directory) / fileName).string();
}

std::optional<GlesLibraries> GlesLibraries::load(const std::string& directory, std::string& error) {
  GlesLibraries libraries;
  auto gles = loadLibrary(libraryPath(directory, kGlesFileName), error);
  if (!gles) return std::nullopt;
  auto egl = loadLibrary(libraryPath(directory, kEglFileName), error);
  if (!egl) return std::nullopt;
  libraries.gles_ = std::move(*gles);
  libraries.egl_ = std::move(*egl);
  libraries.getProcAddress_ = libraries.egl_.function<void*(const char*)>("eglGetProcAddress");
  return libraries;
}

void* GlesLibraries::procAddress(const char* name) const {
  return getProcAddress_ != nullptr ? getProcAddress_(name) : nullptr;
}

void* GlesLibraries::eglEntry(const char* name) const {
  if (void* address = egl_.symbol(name)) return address;
  return procAddress(name);
}

void* GlesLibraries::glEntry(const char* name) const {
  if (void* address = gles_.symbol(name)) return address;
  return procAddress(name);
}

}  // namespace tessaro::platform::gl
