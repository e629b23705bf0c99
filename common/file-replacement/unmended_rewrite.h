#pragma once
#include <filesystem>
#include <string>
#include <system_error>

namespace tessaro::files {

// A file that a rewrite stopped part way may have torn, and whose journal cannot mend it now (the
// file takes no writes here, or its journal cannot be read or reached): it is neither read nor
// written as whole. The text names the file and why; the code is the system's.
class UnmendedRewrite : public std::system_error {
 public:
  UnmendedRewrite(const std::filesystem::path& file, const std::string& why, std::error_code code)
      : std::system_error(code, (file.empty() ? std::string("the file") : file.string()) + " " + why) {}
};

}  // namespace tessaro::files
