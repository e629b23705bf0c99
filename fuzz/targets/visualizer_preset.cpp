// Preset JSON texts (the export's preset files) through the preset loader. An accepted preset has
// exactly the defaults' base-value names in their order (preset, every wave, every shape), the
// programs its enabled parts need and none for disabled parts; a refused one names its error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/video/presets/equations/program.h"
#include "engine/video/presets/preset_defaults.h"
#include "engine/video/presets/preset_loader.h"

namespace bc = tessaro::audio_engine::video::bc;

namespace {

void sameNames(const bc::BaseValues& values, const bc::BaseValues& defaults) {
  if (values.size() != defaults.size()) std::abort();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].first != defaults[i].first) std::abort();
  }
}

void endsWithEnd(const std::shared_ptr<const bc::Program>& program) {
  if (!program || program->code.instructions.empty() || program->code.instructions.back().opcode != bc::Opcode::End) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto preset = bc::parsePreset(text, error);
  if (!preset) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (!error.empty() || preset->builtIn || !preset->name.empty()) std::abort();
  sameNames(preset->baseVals, bc::presetBaseDefaults());
  endsWithEnd(preset->initProgram);
  endsWithEnd(preset->frameProgram);
  if (preset->pixelProgram) endsWithEnd(preset->pixelProgram);
  for (const auto& shape : preset->shapes) {
    sameNames(shape.baseVals, bc::shapeBaseDefaults());
    if (shape.enabled) {
      endsWithEnd(shape.initProgram);
      endsWithEnd(shape.frameProgram);
    } else if (shape.initProgram || shape.frameProgram || shape.frameEquationsEmpty) {
      std::abort();
    }
  }
  for (const auto& wave : preset->waves) {
    sameNames(wave.baseVals, bc::waveBaseDefaults());
    if (wave.enabled) {
      endsWithEnd(wave.initProgram);
      endsWithEnd(wave.frameProgram);
    } else if (wave.initProgram || wave.frameProgram || wave.pointProgram) {
      std::abort();
    }
  }
  return 0;
}
