#pragma once
// What the tests of paths share: HOME and the working folder set for one test and put back after it.
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Two folders for one test under a folder of its own, "plain" and one named in overlong UTF-8, each
// holding links to folders by the names given; the working folder is put back and the folders removed
// (without JUCE, which would list the overlong name as a text) after it.
class LinkedFolders {
 public:
  LinkedFolders(const std::string& name, const std::vector<std::pair<std::string, std::filesystem::path>>& links)
      : root_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
        plain_(root_ / "plain"),
        overlong_(root_ / "over\xC0\xAFlong"),
        folder_(std::filesystem::current_path()) {
    for (const std::filesystem::path& folder : {plain_, overlong_}) {
      std::filesystem::create_directories(folder);
      for (const auto& [linkName, target] : links) std::filesystem::create_directory_symlink(target, folder / linkName);
    }
  }
  ~LinkedFolders() {
    std::filesystem::current_path(folder_);
    std::filesystem::remove_all(root_);
  }
  LinkedFolders(const LinkedFolders&) = delete;
  LinkedFolders& operator=(const LinkedFolders&) = delete;

  const std::filesystem::path& plain() const { return plain_; }
  const std::filesystem::path& overlong() const { return overlong_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path plain_;
  std::filesystem::path overlong_;
  std::filesystem::path folder_;
};

}  // namespace tessaro::testing
