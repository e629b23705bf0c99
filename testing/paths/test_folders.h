#pragma once
// Where test and benchmark programs find the checkout's files and the build's outputs: the folders that
// scripts/test and CTest name in TSO_SOURCE_DIR, TSO_OUT_DIR and TSO_TEST_DIR. They are read at run time,
// never compiled in, so that a program's objects are the same from every checkout and the compiler cache
// serves them to all. A program started by hand without them finds its build folder above itself (the
// nearest folder with a CMakeCache.txt) and takes the folders from there.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace test_folders {

namespace detail {

inline std::filesystem::path buildFolder() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  for (auto folder = self.parent_path(); !error && folder.has_relative_path(); folder = folder.parent_path()) {
    if (std::filesystem::exists(folder / "CMakeCache.txt", error)) return folder;
  }
  return {};
}

// A value of the build folder's CMake cache, whose lines read NAME:TYPE=value.
inline std::string cacheValue(const std::filesystem::path& build, const std::string& name) {
  std::ifstream cache(build / "CMakeCache.txt");
  for (std::string line; std::getline(cache, line);) {
    const auto equals = line.find('=');
    if (line.rfind(name + ":", 0) == 0 && equals != std::string::npos) return line.substr(equals + 1);
  }
  return {};
}

// The folder that variable names, else the cache entry cacheName (or the build folder's child below).
inline std::filesystem::path folder(const char* variable, const char* cacheName, const char* below) {
  if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return value;
  if (const auto build = buildFolder(); !build.empty()) {
    if (below != nullptr) return build / below;
    if (auto value = cacheValue(build, cacheName); !value.empty()) return value;
  }
  throw std::runtime_error(std::string(variable) + " is not set and the program is not inside a build folder");
}

}  // namespace detail

// The checkout's root.
inline std::filesystem::path source() { return detail::folder("TSO_SOURCE_DIR", "CMAKE_HOME_DIRECTORY", nullptr); }
// The folder of the deliverables.
inline std::filesystem::path out() { return detail::folder("TSO_OUT_DIR", "TSO_OUT_DIR", nullptr); }
// The folder of the test programs and the libraries and programs built for them.
inline std::filesystem::path tests() { return detail::folder("TSO_TEST_DIR", nullptr, "tests"); }
// The tiny ONNX models generated for the tests, beside the test programs' folder.
inline std::filesystem::path models() { return (tests() / ".." / "test-models").lexically_normal(); }

}  // namespace test_folders
