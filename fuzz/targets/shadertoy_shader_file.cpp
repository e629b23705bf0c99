// Shadertoy shader files through the layer's reader: only the JSON library's type errors may
// leave it; a shader read has its image pass among its passes, and every pass's code wraps into a
// fragment shader that begins with the Shadertoy header and ends with the entry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/video/layers/scenes/shadertoy_layer.h"

using tessaro::audio_engine::video::ShadertoyLayer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ShadertoyLayer::ParsedShader parsed;
  try {
    parsed = ShadertoyLayer::parseShader(text);
  } catch (const nlohmann::json::type_error&) {
    return 0;
  }
  if (!parsed.valid) return 0;
  if (parsed.plainText && !parsed.passes.empty()) std::abort();
  if (parsed.imagePass >= static_cast<int>(parsed.passes.size())) std::abort();
  if (parsed.imagePass >= 0) {
    const auto& image = parsed.passes[static_cast<std::size_t>(parsed.imagePass)];
    if (image.name != "Image" && image.type != "image") std::abort();
  }
  for (const auto& pass : parsed.passes) {
    const std::string source = ShadertoyLayer::fragmentSource(pass.code, &pass.inputs);
    if (source.rfind("#version 300 es\n", 0) != 0 || source.find(pass.code) == std::string::npos) std::abort();
    for (const auto& input : pass.inputs) {
      if (ShadertoyLayer::textureKey(input).size() > 10) std::abort();
    }
  }
  return 0;
}
