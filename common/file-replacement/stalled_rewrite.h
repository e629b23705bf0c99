#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tessaro::files {

// A file that another program rewrites in place (it holds the file's lock and its in-place mark)
// while neither the file nor its journal shows any progress for RewriteProgress::kPatience: its
// writer was stopped, or hangs on a stalled share. Its reader gives up instead of waiting for ever,
// and reads nothing of the file, which may be half written. The text names the file; the code is
// EBUSY.
class StalledRewrite : public std::system_error {
 public:
  explicit StalledRewrite(const std::filesystem::path& file);

  // What is said of the file after its name.
  static std::string why();

  const char* what() const noexcept override { return text_.what(); }

 private:
  std::runtime_error text_;
};

}  // namespace tessaro::files
