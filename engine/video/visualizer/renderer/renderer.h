#pragma once
// The preset renderer: its sizes, the two render targets that take turns as the previous and the
// new picture, the current and previous preset with their equation state, and the equations pool.
#include <GLES3/gl3.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/video/visualizer/audio/audio_analysis.h"
#include "engine/video/visualizer/audio/band_levels.h"
#include "engine/video/presets/equations/equations_pool.h"
#include "engine/video/presets/equations/object.h"
#include "engine/video/presets/equations/program.h"
#include "engine/video/visualizer/overlays/border.h"
#include "engine/video/visualizer/overlays/darken_center.h"
#include "engine/video/visualizer/overlays/motion_vectors.h"
#include "engine/video/visualizer/passes/blur_pass.h"
#include "engine/video/visualizer/passes/comp_pass.h"
#include "engine/video/visualizer/passes/warp_pass.h"
#include "engine/video/visualizer/preset/equation_runner.h"
#include "engine/video/presets/preset.h"
#include "engine/video/visualizer/renderer/blend_pattern.h"
#include "engine/video/visualizer/renderer/pixel_frame.h"
#include "engine/video/visualizer/renderer/prepared_frame.h"
#include "engine/video/visualizer/renderer/renderer_options.h"
#include "engine/video/visualizer/renderer/shader_update.h"
#include "engine/video/visualizer/shapes/custom_shape.h"
#include "engine/video/visualizer/textures/image_textures.h"
#include "engine/video/visualizer/textures/noise_textures.h"
#include "engine/video/visualizer/waves/custom_waveform.h"
#include "engine/video/visualizer/waves/main_wave.h"

namespace tessaro::audio_engine::video::bc {

class RendererHost;

class Renderer {
 public:
  // GL calls go through the host, whose context is current.
  Renderer(RendererHost& host, AudioAnalysis& audio, const RendererOptions& options, std::uint32_t* randomState);
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Everything one frame draws, without GL: clock and frame rate, audio, the presets' frame and
  // per-pixel equations, the mixed values and every pass's inputs. Throws what the equations throw.
  void prepareFrame(std::span<const std::uint8_t> mono, std::span<const std::uint8_t> left,
                    std::span<const std::uint8_t> right, double elapsedSeconds, PreparedFrame& out);
  // Draws a prepared frame pass by pass; the host has called beginDrawing.
  void drawFrame(const PreparedFrame& frame);
  // The current values with the blended variables mixed in from the previous preset's by p.
  Object mixFrameValues(double progress, EquationRunner& current, const Object& currentValues, EquationRunner& previous,
                        const Object& previousValues);
  // The three blur levels' ranges, each maximum at least 0.1 above its minimum.
  std::pair<std::array<double, 3>, std::array<double, 3>> blurRanges(EquationRunner& equations, const Object& values);
  // Makes the preset current and starts a blend of blendSeconds from the one before. Throws what
  // the new equation state's construction throws.
  void loadPreset(std::shared_ptr<Preset> preset, double blendSeconds);
  // The frame globals (frame, time, fps, band levels, mesh and picture sizes) at the table's slots.
  Object globalVariables(VariableTable& table) const;
  RendererSizes sizes() const;
  EquationSizes equationSizes() const;
  // Every warp mesh vertex's texture coordinate into warpUVs and warpColor; with the blend flag
  // (the previous preset, run second) mixed into the current preset's by the transition pattern.
  // vertexValues ends with the last vertex's variables. Throws what a run or the pool throws.
  void runPixelEquations(EquationRunner& equations, const Object& values, bool blending);
  PixelFrame pixelFrame(EquationRunner& equations, const Object& values, bool blending);
  void pixelVertex(const PixelFrame& frame, int ix, int iz, Object& vertex, RotationCache& cache);
  // Binds the framebuffer (0: the host's default one) with a viewport of the given size.
  void bindFramebufferAndViewport(GLuint framebuffer, double width, double height);

  // 3 when the text names sampler_blur3, else 2 for sampler_blur2, 1 for sampler_blur1, 0.
  static std::int32_t blurPassesNeeded(std::string_view text);

  RendererHost& host;
  AudioAnalysis& audio;
  std::uint32_t* randomState;
  double width = 0, height = 0;
  std::int32_t meshWidth = 48, meshHeight = 36;
  double pixelRatio = 1;
  double texsizeX = 0, texsizeY = 0;
  double aspectx = 1, aspecty = 1, invAspectx = 1, invAspecty = 1;
  double fps = 30;
  double frame = 0;
  double time = 0;
  std::deque<double> timeHistory{0.0};
  bool blending = false;
  double blendStart = 0, blendProgress = 0, blendDuration = 0;
  std::int32_t numBlurPasses = 0;
  bool direct = false;
  BandLevels levels;
  GLuint prevFramebuffer = 0, targetFramebuffer = 0, prevTexture = 0, targetTexture = 0;
  std::unique_ptr<NoiseTextures> noise;
  std::unique_ptr<ImageTextures> images;
  std::unique_ptr<WarpPass> warp;
  std::unique_ptr<CompPass> comp;
  std::unique_ptr<WarpPass> prevWarp;
  std::unique_ptr<CompPass> prevComp;
  std::unique_ptr<BlurPass> blur1;
  std::unique_ptr<BlurPass> blur2;
  std::unique_ptr<BlurPass> blur3;
  GLuint blurTexture1 = 0, blurTexture2 = 0, blurTexture3 = 0;
  std::unique_ptr<MainWave> mainWave;
  std::array<std::unique_ptr<CustomWaveform>, 4> waves;
  std::array<std::unique_ptr<CustomShape>, 4> shapes;
  std::array<std::unique_ptr<CustomWaveform>, 4> prevWaves;
  std::array<std::unique_ptr<CustomShape>, 4> prevShapes;
  std::unique_ptr<DarkenCenter> darkenCenter;
  std::unique_ptr<Border> innerBorder;
  std::unique_ptr<Border> outerBorder;
  std::unique_ptr<MotionVectors> motionVectors;
  std::unique_ptr<BlendPattern> blendPattern;
  std::vector<float> warpUVs;
  std::vector<float> warpColor;
  std::shared_ptr<Preset> preset;
  std::shared_ptr<Preset> prevPreset;
  std::unique_ptr<EquationRunner> runner;
  std::unique_ptr<EquationRunner> prevRunner;
  Object regValues;
  Object vertexValues;
  Object frameValues;
  Object prevFrameValues;
  Object mixedValues;
  std::vector<ShaderUpdate> pendingShaders;
  PreparedFrame scratch;
  // Per pixel program: parallel-safe or not. Keyed on the shared handle, which keeps the program
  // alive, so a freed program's address can never answer for another one.
  std::unordered_map<std::shared_ptr<const Program>, bool> parallelSafe;
  // Declared last: destroyed (and joined) first.
  EquationsPool pool;

 private:
  void setUpTargetTexture(GLuint framebuffer, GLuint texture);
};

// Drops leading and trailing spaces and tab to carriage return characters.
std::string trimWhitespace(std::string_view text);

}  // namespace tessaro::audio_engine::video::bc
