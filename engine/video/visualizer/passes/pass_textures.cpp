/*
 * Builds the grid geometry, uploads vertex data and assigns textures to units for passes that draw
 * a preset shader. The unit numbers form one fixed plan: five views of the source texture, then
 * blur and noise, then the preset's own images. The samplers made by createFeedbackSamplers are
 * handed back to bindPassTextures, which relies on their order.
 */
#include "engine/video/visualizer/passes/pass_textures.h"

#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/shaders/pass_templates.h"
#include "engine/video/visualizer/textures/image_textures.h"
#include "engine/video/visualizer/textures/noise_textures.h"

namespace tessaro::audio_engine::video::bc {

// Writes three floats per vertex, from the top left corner (-1, 1) row by row downwards, and six
// indices per cell. A 32 x 24 grid has 33 * 25 = 825 vertices and 4608 indices. The indices are 16
// bits wide, so a grid must not exceed 65536 vertices.
void buildGrid(int width, int height, std::vector<float>& positions, std::vector<std::uint16_t>& indices) {
  positions.clear();
  indices.clear();
  for (int i = 0; i <= height; ++i) {
    for (int j = 0; j <= width; ++j) {
      positions.push_back(static_cast<float>(j * (2.0 / width) - 1));
      positions.push_back(static_cast<float>(-(i * (2.0 / height) - 1)));
      positions.push_back(0.0f);
    }
  }
  const int n = width + 1;
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      // a is the cell's upper left vertex and b the one below it. In a grid 32 cells wide the
      // first cell gives 0, 33, 1 and 33, 34, 1, both counter-clockwise.
      const auto a = static_cast<std::uint16_t>(i * n + j);
      const auto b = static_cast<std::uint16_t>((i + 1) * n + j);
      const auto a1 = static_cast<std::uint16_t>(a + 1);
      const auto b1 = static_cast<std::uint16_t>(b + 1);
      indices.insert(indices.end(), {a, b, a1, b, b1, a1});
    }
  }
}

// Sampler objects let one draw read the same texture with several filters and wraps at once, which
// the texture's own parameters could not do.
std::array<GLuint, 5> createFeedbackSamplers(RendererHost& host) {
  struct Filtering {
    GLint min, mag, wrap;
  };
  // The rows follow the order of kFeedback in bindPassTextures: main, fw, fc, pw, pc. The first
  // row's wrap is only a starting value, as that function sets it anew on each call.
  constexpr Filtering kFiltering[] = {{GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT},
                                      {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT},
                                      {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE},
                                      {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_REPEAT},
                                      {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE}};
  const auto& gl = host.gl();
  std::array<GLuint, 5> samplers{};
  for (std::size_t i = 0; i < samplers.size(); ++i) {
    samplers[i] = host.createSampler();
    gl.glSamplerParameteri(samplers[i], GL_TEXTURE_MIN_FILTER, kFiltering[i].min);
    gl.glSamplerParameteri(samplers[i], GL_TEXTURE_MAG_FILTER, kFiltering[i].mag);
    gl.glSamplerParameteri(samplers[i], GL_TEXTURE_WRAP_S, kFiltering[i].wrap);
    gl.glSamplerParameteri(samplers[i], GL_TEXTURE_WRAP_T, kFiltering[i].wrap);
  }
  return samplers;
}

// The program must be current, as the sampler uniforms are set on it. The sampler objects on units
// 0 to 4 and 12 stay bound on return and override the parameters of a texture bound there later;
// the last unit used stays active.
void bindPassTextures(RendererHost& host, const UniformLocations& locations, const std::array<GLuint, 5>& samplers,
                      const NoiseTextures& noise, const ImageTextures& images,
                      const std::vector<UserSampler>& userSamplers, const PassTextures& textures) {
  static const char* const kFeedback[] = {"sampler_main", "sampler_fw_main", "sampler_fc_main", "sampler_pw_main",
                                          "sampler_pc_main"};
  const auto& gl = host.gl();
  const GLint mainWrap = textures.wrap != 0 ? GL_REPEAT : GL_CLAMP_TO_EDGE;  // NaN is not 0
  gl.glSamplerParameteri(samplers[0], GL_TEXTURE_WRAP_S, mainWrap);
  gl.glSamplerParameteri(samplers[0], GL_TEXTURE_WRAP_T, mainWrap);
  for (GLuint unit = 0; unit < 5; ++unit) {
    gl.glActiveTexture(GL_TEXTURE0 + unit);
    gl.glBindTexture(GL_TEXTURE_2D, textures.source);
    gl.glBindSampler(unit, samplers[unit]);
    host.uniform1i(locations[kFeedback[unit]], static_cast<GLint>(unit));
  }
  const std::pair<const char*, GLuint> plain[] = {{"sampler_blur1", textures.blur1},
                                                  {"sampler_blur2", textures.blur2},
                                                  {"sampler_blur3", textures.blur3},
                                                  {"sampler_noise_lq", noise.noiseLq()},
                                                  {"sampler_noise_mq", noise.noiseMq()},
                                                  {"sampler_noise_hq", noise.noiseHq()},
                                                  {"sampler_noise_lq_lite", noise.noiseLqLite()}};
  // The seven entries take units 5 to 11 in the order listed. One more entry would run into unit
  // 12, which is assigned below.
  GLuint unit = 5;
  for (const auto& [name, texture] : plain) {
    gl.glActiveTexture(GL_TEXTURE0 + unit);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    host.uniform1i(locations[name], static_cast<GLint>(unit));
    ++unit;
  }
  gl.glActiveTexture(GL_TEXTURE0 + 12);
  gl.glBindTexture(GL_TEXTURE_2D, noise.noiseLq());
  // The same noise texture also sits on unit 8 with its own filter; this sampler gives unit 12 the
  // nearest one.
  gl.glBindSampler(12, noise.nearestSampler());
  host.uniform1i(locations["sampler_pw_noise_lq"], 12);
  gl.glActiveTexture(GL_TEXTURE0 + 13);
  gl.glBindTexture(GL_TEXTURE_3D, noise.noiseVolLq());
  host.uniform1i(locations["sampler_noisevol_lq"], 13);
  gl.glActiveTexture(GL_TEXTURE0 + 14);
  gl.glBindTexture(GL_TEXTURE_3D, noise.noiseVolHq());
  host.uniform1i(locations["sampler_noisevol_hq"], 14);
  for (std::size_t i = 0; i < userSamplers.size(); ++i) {
    // kFirstUserSamplerUnit must lie above 14, or an image would displace a noise texture. A
    // preset's samplers take consecutive units in the order of the list.
    const auto userUnit = static_cast<GLuint>(kFirstUserSamplerUnit) + static_cast<GLuint>(i);
    gl.glActiveTexture(GL_TEXTURE0 + userUnit);
    gl.glBindTexture(GL_TEXTURE_2D, images.texture(userSamplers[i].name));
    host.uniform1i(userSamplers[i].location, static_cast<GLint>(userUnit));
  }
}

// The attribute pointer remembers the buffer bound at the time of the call, so several attributes
// can be uploaded one after another, each from its own buffer. The data is tightly packed, with
// components floats per vertex.
void uploadAttribute(RendererHost& host, GLuint buffer, GLint location, GLint components,
                     const std::vector<float>& data) {
  const auto& gl = host.gl();
  gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
  gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
  // The data is still uploaded for an attribute the program does not use, but there is no index to
  // attach it to.
  if (location < 0) return;
  gl.glVertexAttribPointer(static_cast<GLuint>(location), components, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl.glEnableVertexAttribArray(static_cast<GLuint>(location));
}

}  // namespace tessaro::audio_engine::video::bc
