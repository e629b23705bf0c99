#pragma once
// A temporary models folder holding one test model under the name a module looks for.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/paths/test_folders.h"

namespace tessaro::inference::testing {

class ModelFolder {
 public:
  // testModel: a model of build/test-models ("key_per_frame"); name: the file's name without ".onnx".
  ModelFolder(const std::string& testModel, const std::string& name)
      : path_(std::filesystem::temp_directory_path() / ("tso-models-" + std::to_string(::getpid()) + "-" + name + "-" + testModel)) {
    std::filesystem::create_directories(path_);
    std::filesystem::copy_file(test_folders::models() / (testModel + ".onnx"), path_ / (name + ".onnx"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  ~ModelFolder() { std::filesystem::remove_all(path_); }
  ModelFolder(const ModelFolder&) = delete;
  ModelFolder& operator=(const ModelFolder&) = delete;

  std::string path() const { return path_.string(); }
  std::string file(const std::string& name) const { return (path_ / (name + ".onnx")).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string testModelPath(const std::string& testModel) {
  return (test_folders::models() / (testModel + ".onnx")).string();
}

}  // namespace tessaro::inference::testing
