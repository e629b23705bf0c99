#pragma once
// What the warp and composite passes share: their grid, the five feedback samplers, and the binding
// of every texture their programs may sample.
#include <GLES3/gl3.h>

#include <array>
#include <cstdint>
#include <vector>

#include "engine/video/visualizer/shaders/uniform_locations.h"

namespace tessaro::audio_engine::video::bc {

class ImageTextures;
class NoiseTextures;
class RendererHost;

// (width + 1) x (height + 1) vertices row by row from the top (y = +1), three floats each, and two
// triangles per cell.
void buildGrid(int width, int height, std::vector<float>& positions, std::vector<std::uint16_t>& indices);

// sampler_main, sampler_fw_main, sampler_fc_main, sampler_pw_main, sampler_pc_main: f linear, p
// nearest; w repeat, c clamp.
std::array<GLuint, 5> createFeedbackSamplers(RendererHost& host);

struct PassTextures {
  GLuint source = 0;
  GLuint blur1 = 0, blur2 = 0, blur3 = 0;
  double wrap = 0;
};

// Units 0 to 4: the source through the feedback samplers (sampler_main repeats unless wrap is 0);
// 5 to 7 the blur textures; 8 to 11 the 2-D noise; 12 the low-quality noise with nearest filtering;
// 13 and 14 the noise volumes; 15 on the user samplers' images.
void bindPassTextures(RendererHost& host, const UniformLocations& locations, const std::array<GLuint, 5>& samplers,
                      const NoiseTextures& noise, const ImageTextures& images,
                      const std::vector<UserSampler>& userSamplers, const PassTextures& textures);

// Uploads into the bound array buffer and points the attribute at it (when the program has it).
void uploadAttribute(RendererHost& host, GLuint buffer, GLint location, GLint components,
                     const std::vector<float>& data);

}  // namespace tessaro::audio_engine::video::bc
