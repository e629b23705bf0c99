// The test program's HOME is a fresh temporary folder before anything reads it: the effects
// library keeps its plug-in list and settings under HOME.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

class TemporaryHome : public ::testing::Environment {
 public:
  TemporaryHome() {
    home_ = std::filesystem::temp_directory_path() / ("tso-effects-home-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
  }
  ~TemporaryHome() override {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

 private:
  std::filesystem::path home_;
};

const auto* const home = ::testing::AddGlobalTestEnvironment(new TemporaryHome);

}  // namespace
