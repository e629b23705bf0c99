// The device test program's HOME is a fresh temporary folder before ALSA reads its configuration:
// its .asoundrc names a null PCM, so the effects library's device plays without sound hardware.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "engine/engine/tests/alsa_null_home.h"

namespace {

class AlsaNullHome : public ::testing::Environment {
 public:
  AlsaNullHome() {
    home_ = std::filesystem::temp_directory_path() / ("tso-device-home-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(home_);
    std::ofstream(home_ / ".asoundrc") << "pcm.tsonull {\n  type null\n  hint {\n    show on\n    description \""
                                       << tessaro::audio_engine::engine::testing::kNullOutput << "\"\n  }\n}\n";
    ::setenv("HOME", home_.c_str(), 1);
  }
  ~AlsaNullHome() override {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

 private:
  std::filesystem::path home_;
};

const auto* const home = ::testing::AddGlobalTestEnvironment(new AlsaNullHome);

}  // namespace
