#pragma once
// One custom wave slot of a preset: up to 512 points from the audio channels or their spectra,
// smoothed, scaled and moved and coloured by per-point equations (in parallel when the program
// allows it), drawn as dots or a line.
#include <GLES3/gl3.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/video/visualizer/audio/wave_audio.h"
#include "engine/video/presets/equations/equations_pool.h"
#include "engine/video/presets/equations/object.h"
#include "engine/video/visualizer/preset/equation_runner.h"
#include "engine/video/presets/preset.h"
#include "engine/video/visualizer/renderer/renderer_options.h"
#include "engine/video/visualizer/renderer/wave_draw_data.h"

namespace tessaro::audio_engine::video::bc {

class RendererHost;

class CustomWaveform {
 public:
  CustomWaveform(int slot, RendererHost& host, const RendererSizes& sizes, EquationsPool& pool);
  CustomWaveform(const CustomWaveform&) = delete;
  CustomWaveform& operator=(const CustomWaveform&) = delete;

  // False when the wave has nothing to draw this frame. Throws what its equations or the pool throw.
  bool generateWaveform(const WaveAudio& audio, const Object& globals, EquationRunner& runner, const PresetWave& wave,
                        double alphaScale);
  // wave is null when the preset has no wave for this slot.
  void prepareDraw(double alphaScale, const WaveAudio& audio, const Object& globals, EquationRunner& runner,
                   const PresetWave* wave, WaveDrawData& out);
  void draw(const WaveDrawData& data);

  double pointCount() const { return count_; }
  const std::vector<float>& positions() const { return positions_; }
  const std::vector<float>& colors() const { return colors_; }
  const Object& variables() const { return vars_; }
  // Answers kept per point program; the entry holds its program.
  const std::unordered_map<std::shared_ptr<const Program>, bool>& parallelSafe() const { return parallelSafe_; }

 private:
  void runPoint(double j, Object& v, const PresetWave& wave, RunContext& context, double alphaScale);

  int slot_;
  RendererHost& host_;
  EquationsPool& pool_;
  double texsizeX_, texsizeY_, aspectx_, aspecty_, invAspectx_, invAspecty_;
  std::vector<float> left_, right_;
  std::vector<float> positions_, colors_, smoothedPositions_, smoothedColors_;
  double count_;
  Object vars_;
  std::unordered_map<std::shared_ptr<const Program>, bool> parallelSafe_;
  double usedots_, thick_, additive_;
  std::int32_t sampleSlot_ = 0, value1Slot_ = 0, value2Slot_ = 0, xSlot_ = 0, ySlot_ = 0;
  std::int32_t rSlot_ = 0, gSlot_ = 0, bSlot_ = 0, aSlot_ = 0;
  double r_ = 0, g_ = 0, b_ = 0, a_ = 0;
  GLuint positionBuffer_ = 0, colorBuffer_ = 0, program_ = 0;
  GLint aPos_ = -1, aColor_ = -1, uSize_ = -1, thickOffset_ = -1;
};

}  // namespace tessaro::audio_engine::video::bc
