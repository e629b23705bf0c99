#pragma once
// The last drawing step of a frame: the render texture drawn over the output through the preset's
// composite shader on a 32 x 24 grid whose vertices carry a drifting hue and, while two presets
// blend, the transition alpha taken from the warp mesh.
#include <GLES3/gl3.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/video/visualizer/renderer/comp_values.h"
#include "engine/video/visualizer/renderer/renderer_options.h"
#include "engine/video/visualizer/renderer/shader_inputs.h"
#include "engine/video/visualizer/shaders/uniform_locations.h"

namespace tessaro::audio_engine::video::bc {

class ImageTextures;
class NoiseTextures;
class RendererHost;

class CompPass {
 public:
  static constexpr int kGridWidth = 32;
  static constexpr int kGridHeight = 24;

  CompPass(RendererHost& host, const NoiseTextures& noise, const ImageTextures& images, const RendererSizes& sizes);
  CompPass(const CompPass&) = delete;
  CompPass& operator=(const CompPass&) = delete;

  // A text that does not compile is logged under the preset's name and the default shader draws.
  void setShaderText(const std::string& text, const std::string& presetName = {});
  // Caller: output bound, blending on with (SRC_ALPHA, ONE_MINUS_SRC_ALPHA).
  void draw(bool blend, GLuint source, GLuint blur1, GLuint blur2, GLuint blur3, const std::array<double, 3>& blurMins,
            const std::array<double, 3>& blurMaxs, const ShaderInputs& inputs, const CompValues& values,
            const std::vector<float>& warpColor);
  // Four floats per grid vertex, row by row.
  std::vector<float> vertexColors(bool blend, double time, const std::array<float, 4>& hueSeeds,
                                  const std::vector<float>& warpColor) const;

  GLuint program() const { return program_; }
  const std::vector<UserSampler>& userSamplers() const { return userSamplers_; }

  static const char* const kDefaultBody;
  static const std::vector<std::string>& uniformNames();

 private:
  RendererHost& host_;
  const NoiseTextures& noise_;
  const ImageTextures& images_;
  RendererSizes sizes_;
  std::vector<float> positions_;
  std::vector<std::uint16_t> indices_;
  GLuint indexBuffer_ = 0, positionBuffer_ = 0, colorBuffer_ = 0;
  std::string precision_;
  GLuint program_ = 0;
  GLint aPos_ = -1, aCompColor_ = -1;
  UniformLocations locations_;
  std::vector<UserSampler> userSamplers_;
  std::array<GLuint, 5> samplers_{};
};

}  // namespace tessaro::audio_engine::video::bc
