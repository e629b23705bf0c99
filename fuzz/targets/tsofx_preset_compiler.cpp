// Preset compilation on any text: compilePreset never throws, and either gives a rack and no text or
// no rack and a text that is its path and message joined by ": ".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "effects/presets/preset_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Assets are small generated responses; a name starting with "x" is missing.
  const tso::AssetResolver resolver = [](const std::string& name, std::string& error) {
    if (name.empty() || name[0] == 'x') {
      error = "asset '" + name + "' not found";
      return std::shared_ptr<const tso::AssetData>();
    }
    auto asset = std::make_shared<tso::AssetData>();
    asset->name = name;
    asset->sampleRate = 48000.0;
    asset->channels = {std::vector<float>(32, 0.0f), std::vector<float>(32, 0.0f)};
    asset->channels[0][0] = asset->channels[1][0] = 1.0f;
    return std::shared_ptr<const tso::AssetData>(asset);
  };
  const tso::RackBuildResult result = tso::compilePreset(reinterpret_cast<const char*>(data), size, resolver);
  if (result.rack) {
    if (!result.error.empty() || !result.path.empty() || !result.message.empty()) std::abort();
  } else {
    if (result.error.empty()) std::abort();
    if (result.error != (result.path.empty() ? result.message : result.path + ": " + result.message)) std::abort();
  }
  return 0;
}
