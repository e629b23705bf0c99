#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace tessaro::files {

// A temporary file that could not be had; the text is the system's for the code, empty without one.
class TemporaryFileError : public std::runtime_error {
 public:
  enum class Reason {
    busy,            // another writer holds the file at the name
    notRegularFile,  // a folder, a pipe, a socket or a device stands at the name
    cannotCreate,    // the file could not be created
    cannotClear,     // what stands at the name cannot be looked into, or its name not removed
    cannotLock,
  };

  TemporaryFileError(Reason reason, int code, std::filesystem::path path = {})
      : std::runtime_error(code != 0 ? std::generic_category().message(code) : std::string()),
        reason_(reason),
        code_(code),
        path_(std::move(path)) {}

  Reason reason() const noexcept { return reason_; }
  // The system's error number for cannotCreate, cannotClear and cannotLock; 0 otherwise.
  int code() const noexcept { return code_; }
  // The name that could not be had (the last one tried), where one is known.
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  Reason reason_;
  int code_;
  std::filesystem::path path_;
};

}  // namespace tessaro::files
