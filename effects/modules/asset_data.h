#pragma once
#include <string>
#include <vector>

namespace tso {

// An audio asset handed to Module::setAsset: one or two channels of equal length.
struct AssetData {
  std::string name;
  double sampleRate = 0.0;
  std::vector<std::vector<float>> channels;
  double tempo = 0.0;  // 0 unless the loader's tempo setting holds a positive finite value
};

}  // namespace tso
