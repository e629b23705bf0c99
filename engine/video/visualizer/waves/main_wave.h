#pragma once
// Every preset's own waveform: one of eight shapes (wave_mode) made from the frame's two audio
// channels, placed, scaled, coloured and faded by the frame variables, morphing from the previous
// preset's shape while two presets blend.
#include <GLES3/gl3.h>

#include <cstdint>
#include <span>
#include <vector>

#include "engine/video/presets/equations/object.h"
#include "engine/video/visualizer/preset/equation_runner.h"
#include "engine/video/visualizer/renderer/main_wave_draw_data.h"
#include "engine/video/visualizer/renderer/renderer_options.h"

namespace tessaro::audio_engine::video::bc {

class RendererHost;

// One channel scaled by wave_scale / 128 and smoothed: c(i) = smoothing * c(i-1) + (1 - smoothing) * s(i) * scale.
std::vector<double> smoothSamples(std::span<const std::int8_t> samples, double waveScale, double waveSmoothing);

class MainWave {
 public:
  static constexpr std::size_t kPoints = 512;
  static constexpr std::size_t kSmoothedPoints = 1023;

  // The frame variables the waveform reads.
  struct Values {
    double wave_a, bass, mid, treb, wave_mode, old_wave_mode, wave_x, wave_y, wave_mystery, modwavealphabyvolume,
        modwavealphastart, modwavealphaend, time, wave_scale, wave_smoothing, wave_r, wave_g, wave_b, wave_brighten,
        wave_thick, wave_dots, additivewave;
  };

  MainWave(RendererHost& host, const RendererSizes& sizes);
  MainWave(const MainWave&) = delete;
  MainWave& operator=(const MainWave&) = delete;

  void prepare(bool blending, double blendProgress, std::span<const std::int8_t> left,
               std::span<const std::int8_t> right, EquationRunner& runner, const Object& values, MainWaveDrawData& out);
  // False when nothing is drawn this frame (then nothing changes).
  bool generate(bool blending, double blendProgress, std::span<const std::int8_t> left,
                std::span<const std::int8_t> right, const Values& values);
  // Into the bound framebuffer, blending on.
  void draw(const MainWaveDrawData& data);

  static Values read(EquationRunner& runner, const Object& values);

  const std::vector<float>& line1() const { return line1_; }
  const std::vector<float>& smoothed1() const { return smoothed1_; }
  const std::vector<float>& smoothed2() const { return smoothed2_; }
  double smoothedCount() const { return smoothedCount_; }
  double count() const { return count_; }
  double red() const { return red_; }
  double green() const { return green_; }
  double blue() const { return blue_; }
  double alpha() const { return alpha_; }

 private:
  void generateMode(double mode, bool current, const std::vector<double>& l, const std::vector<double>& r,
                    const Values& v);
  void drawLine(const std::vector<float>& line, const MainWaveDrawData& data);

  RendererHost& host_;
  double texsizeX_, texsizeY_, aspectx_, aspecty_;
  std::vector<float> line1_, line2_, prevLine1_, prevLine2_;
  std::vector<float> smoothed1_, smoothed2_;
  double red_ = 0, green_ = 0, blue_ = 0, alpha_ = 1;
  double count_, prevCount_, smoothedCount_, currentAlpha_, prevAlpha_;
  GLuint program_ = 0;
  GLuint buffer_ = 0;
  GLint aPos_ = -1, uColor_ = -1, thickOffset_ = -1;
};

}  // namespace tessaro::audio_engine::video::bc
