#pragma once
// A visual preset as loaded from its JSON text: base values, compiled equations of the preset and
// of its custom waves and shapes, and the two shader bodies. Copies share the compiled programs.
#include <memory>
#include <string>
#include <vector>

#include "engine/video/presets/equations/base_values.h"
#include "engine/video/presets/equations/variable_table.h"

namespace tessaro::audio_engine::video::bc {

class Program;

struct PresetWave {
  BaseValues baseVals;
  bool enabled = false;
  std::shared_ptr<const Program> initProgram;
  std::shared_ptr<const Program> frameProgram;
  std::shared_ptr<const Program> pointProgram;
};

struct PresetShape {
  BaseValues baseVals;
  bool enabled = false;
  std::shared_ptr<const Program> initProgram;
  std::shared_ptr<const Program> frameProgram;
  // The shape's element held "frame_eqs_str" as an empty string: its per-instance equations are
  // skipped.
  bool frameEquationsEmpty = false;
};

struct Preset {
  // Empty after loading; the renderer host names each copy it hands out.
  std::string name;
  // One table for every program of the preset, so one name has one slot throughout.
  VariableTable variables;
  BaseValues baseVals;
  std::shared_ptr<const Program> initProgram;
  std::shared_ptr<const Program> frameProgram;
  std::shared_ptr<const Program> pixelProgram;
  std::vector<PresetWave> waves;
  std::vector<PresetShape> shapes;
  std::string warpShader;
  std::string compShader;
  // Only the built-in preset: its init program is never run.
  bool builtIn = false;
};

}  // namespace tessaro::audio_engine::video::bc
