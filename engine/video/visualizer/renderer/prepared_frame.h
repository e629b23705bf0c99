#pragma once
// Everything one visualizer frame draws, computed on the planning thread without GL and handed to
// the drawing thread, which owns it from then on.
#include <array>
#include <cstdint>
#include <vector>

#include "engine/video/visualizer/renderer/border_color.h"
#include "engine/video/visualizer/renderer/comp_values.h"
#include "engine/video/visualizer/renderer/main_wave_draw_data.h"
#include "engine/video/visualizer/renderer/motion_vector_draw_data.h"
#include "engine/video/visualizer/renderer/shader_inputs.h"
#include "engine/video/visualizer/renderer/shader_update.h"
#include "engine/video/visualizer/renderer/shape_draw_list.h"
#include "engine/video/visualizer/renderer/wave_draw_data.h"

namespace tessaro::audio_engine::video::bc {

struct PreparedFrame {
  // Preset loads since the previous prepared frame, oldest first.
  std::vector<ShaderUpdate> shaderUpdates;
  bool blending = false;
  std::vector<float> warpUVs;
  std::vector<float> warpColor;
  std::array<double, 3> blurMins{};
  std::array<double, 3> blurMaxs{};
  ShaderInputs warpInputs;
  ShaderInputs prevWarpInputs;
  std::int32_t numBlurPasses = 0;
  double blurEdgeDarken = 0;
  MotionVectorDrawData motionVectors;
  std::int64_t shapeCount = 0, waveCount = 0, prevShapeCount = 0, prevWaveCount = 0;
  // Slots 0 to 3 belong to the current preset, 4 to 7 to the one being blended out.
  std::array<ShapeDrawList, 8> shapes;
  std::array<WaveDrawData, 8> waves;
  MainWaveDrawData mainWave;
  double darkenCenter = 0;
  BorderColor outerColor;
  BorderColor innerColor;
  double outerSize = 0;
  double innerSize = 0;
  ShaderInputs compInputs;
  ShaderInputs prevCompInputs;
  CompValues compValues;
  CompValues prevCompValues;
};

}  // namespace tessaro::audio_engine::video::bc
