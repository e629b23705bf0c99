#pragma once
// The first drawing step of a frame: the previous picture fed back through the preset's warp
// shader over the grid whose texture coordinates the per-pixel equations moved.
#include <GLES3/gl3.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/video/visualizer/renderer/renderer_options.h"
#include "engine/video/visualizer/renderer/shader_inputs.h"
#include "engine/video/visualizer/shaders/uniform_locations.h"

namespace tessaro::audio_engine::video::bc {

class ImageTextures;
class NoiseTextures;
class RendererHost;

class WarpPass {
 public:
  WarpPass(RendererHost& host, const NoiseTextures& noise, const ImageTextures& images, const RendererSizes& sizes);
  WarpPass(const WarpPass&) = delete;
  WarpPass& operator=(const WarpPass&) = delete;

  // Rebuilds the program from a preset's warp text; an empty text draws the default body.
  // A text that does not compile is logged under the preset's name and the default shader draws.
  void setShaderText(const std::string& text, const std::string& presetName = {});
  // Caller: target bound and cleared, blending on with (SRC_ALPHA, ONE_MINUS_SRC_ALPHA), the
  // source's mipmaps generated. Without the blend flag this draw replaces the target, so that the
  // clear may be left out when writesEveryPixel().
  void draw(bool blend, GLuint source, GLuint blur1, GLuint blur2, GLuint blur3, const std::array<double, 3>& blurMins,
            const std::array<double, 3>& blurMaxs, const ShaderInputs& inputs, const std::vector<float>& warpUVs,
            const std::vector<float>& warpColor);

  const std::vector<UserSampler>& userSamplers() const { return userSamplers_; }
  const std::vector<float>& positions() const { return positions_; }
  const std::vector<std::uint16_t>& indices() const { return indices_; }
  GLuint program() const { return program_; }
  // The grid covers the whole target and a shader without a discard writes each of its pixels.
  bool writesEveryPixel() const { return writesEveryPixel_; }

  static const char* const kDefaultBody;
  static const std::vector<std::string>& uniformNames();

 private:
  void buildMesh();

  RendererHost& host_;
  const NoiseTextures& noise_;
  const ImageTextures& images_;
  RendererSizes sizes_;
  std::vector<float> positions_;
  std::vector<std::uint16_t> indices_;
  GLuint indexBuffer_ = 0, positionBuffer_ = 0, uvBuffer_ = 0, colorBuffer_ = 0;
  std::string precision_;
  GLuint program_ = 0;
  bool writesEveryPixel_ = true;
  GLint aPos_ = -1, aWarpUv_ = -1, aWarpColor_ = -1;
  UniformLocations locations_;
  std::vector<UserSampler> userSamplers_;
  // sampler_main, sampler_fw_main, sampler_fc_main, sampler_pw_main, sampler_pc_main.
  std::array<GLuint, 5> samplers_{};
};

}  // namespace tessaro::audio_engine::video::bc
