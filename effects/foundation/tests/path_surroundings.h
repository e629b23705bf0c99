#pragma once
// What the tests of paths share: HOME and the working folder set for one test and put back after it.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaro::testing {

// Sets HOME (or unsets it for none) and the working folder for one test, and puts both back.
class PathSurroundings {
 public:
  PathSurroundings() : folder_(std::filesystem::current_path()) {
    if (const char* home = std::getenv("HOME")) home_ = home;
  }
  ~PathSurroundings() {
    std::filesystem::current_path(folder_);
    if (home_) {
      ::setenv("HOME", home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  void set(const std::optional<std::string>& home, const std::filesystem::path& folder) {
    if (home) {
      ::setenv("HOME", home->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::filesystem::current_path(folder);
  }

 private:
  std::filesystem::path folder_;
  std::optional<std::string> home_;
};

}  // namespace tessaro::testing
