#pragma once
#include <filesystem>
#include <string>
#include <system_error>

namespace tessaro::files {

// The step of an atomic write that failed.
enum class AtomicWriteStep {
  Create,  // the temporary file could not be made (missing folder, no room, malformed path)
  Write,   // its bytes could not be written, flushed to the device or closed
  Move,    // the complete file could not be moved onto the target
};

// A failed atomic write: path1 is the temporary file, path2 the target, the code the system's own.
// The temporary file is gone by the time this is thrown, and the target is as it was, except after
// a move whose folder could not be flushed to the device: the target then holds the new file, which
// a power cut may still undo.
class AtomicWriteError : public std::filesystem::filesystem_error {
 public:
  AtomicWriteError(AtomicWriteStep step, const std::string& what, const std::filesystem::path& temporary,
                   const std::filesystem::path& target, std::error_code code)
      : std::filesystem::filesystem_error(what, temporary, target, code), step_(step) {}

  AtomicWriteStep step() const noexcept { return step_; }

 private:
  AtomicWriteStep step_;
};

}  // namespace tessaro::files
