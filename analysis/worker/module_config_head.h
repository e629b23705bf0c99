#pragma once
// The fields that the configuration records of the model-based modules (beat grid, key, phrases,
// vocals) begin with.
#include <array>
#include <cstdint>
#include <string>

namespace tessaro::inference::worker {

struct ModuleConfigHead {
  // Empty in the defaults; a module writes the path of the model file its load found.
  std::string modelPath;
  std::int32_t first = 0;
  std::int32_t second = 1;
  // The second flag lets the key module run its model on a Core ML device.
  std::array<bool, 12> flags = {true, true, true, false, true, true, true, true, true, true, true, true};
};

}  // namespace tessaro::inference::worker
