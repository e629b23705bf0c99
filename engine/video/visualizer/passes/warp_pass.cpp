#include "engine/video/visualizer/passes/warp_pass.h"

#include <cmath>

#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/shaders/pass_templates.h"
#include "engine/video/visualizer/shaders/shader_text.h"
#include "engine/video/visualizer/shaders/shared_uniforms.h"
#include "engine/video/visualizer/textures/image_textures.h"
#include "engine/video/visualizer/textures/noise_textures.h"

namespace tessaro::audio_engine::video::bc {
namespace {

const char* const kVertexTemplate =
    "\n#version 300 es\n"
    "precision @PRECISION@ float;\n"
    "const vec2 halfmad = vec2(0.5);\n"
    "in vec2 aPos;\n"
    "in vec2 aWarpUv;\n"
    "in vec4 aWarpColor;\n"
    "out vec2 uv;\n"
    "out vec2 uv_orig;\n"
    "out vec4 vColor;\n"
    "void main(void) {\n"
    "gl_Position = vec4(aPos, 0.0, 1.0);\n"
    "uv_orig = aPos * halfmad + halfmad;\n"
    "uv = aWarpUv;\n"
    "vColor = aWarpColor;\n"
    "}\n";

const char* const kFeedbackSamplers[] = {"sampler_main", "sampler_fw_main", "sampler_fc_main", "sampler_pw_main",
                                         "sampler_pc_main"};

void attribute(const GlFunctions& gl, GLuint buffer, GLint location, GLint components, const std::vector<float>& data) {
  gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
  gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
  if (location < 0) return;
  gl.glVertexAttribPointer(static_cast<GLuint>(location), components, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl.glEnableVertexAttribArray(static_cast<GLuint>(location));
}

}  // namespace

const char* const WarpPass::kDefaultBody = "ret = texture(sampler_main, uv).rgb * decay;";

const std::vector<std::string>& WarpPass::uniformNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (const auto& sampler : builtInSamplers()) list.emplace_back(sampler.name);
    for (const char* name : {"decay",
                             "texsize",
                             "texsize_noise_lq",
                             "texsize_noise_mq",
                             "texsize_noise_hq",
                             "texsize_noise_lq_lite",
                             "texsize_noisevol_lq",
                             "texsize_noisevol_hq",
                             "resolution",
                             "aspect",
                             "bass",
                             "mid",
                             "treb",
                             "vol",
                             "bass_att",
                             "mid_att",
                             "treb_att",
                             "vol_att",
                             "time",
                             "frame",
                             "fps",
                             "blur1_min",
                             "blur1_max",
                             "blur2_min",
                             "blur2_max",
                             "blur3_min",
                             "blur3_max",
                             "scale1",
                             "scale2",
                             "scale3",
                             "bias1",
                             "bias2",
                             "bias3",
                             "rand_preset",
                             "rand_frame",
                             "_qa",
                             "_qb",
                             "_qc",
                             "_qd",
                             "_qe",
                             "_qf",
                             "_qg",
                             "_qh",
                             "slow_roam_cos",
                             "roam_cos",
                             "slow_roam_sin",
                             "roam_sin"}) {
      list.emplace_back(name);
    }
    return list;
  }();
  return names;
}

WarpPass::WarpPass(RendererHost& host, const NoiseTextures& noise, const ImageTextures& images,
                   const RendererSizes& sizes)
    : host_(host), noise_(noise), images_(images), sizes_(sizes) {
  buildMesh();
  indexBuffer_ = host_.createBuffer();
  positionBuffer_ = host_.createBuffer();
  uvBuffer_ = host_.createBuffer();
  colorBuffer_ = host_.createBuffer();
  precision_ = host_.fragmentPrecision();
  setShaderText("");
  const auto& gl = host_.gl();
  struct Filtering {
    GLint min, mag, wrap;
  };
  const Filtering filtering[] = {{GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT},
                                 {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT},
                                 {GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE},
                                 {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_REPEAT},
                                 {GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE}};
  for (std::size_t i = 0; i < samplers_.size(); ++i) {
    samplers_[i] = host_.createSampler();
    gl.glSamplerParameteri(samplers_[i], GL_TEXTURE_MIN_FILTER, filtering[i].min);
    gl.glSamplerParameteri(samplers_[i], GL_TEXTURE_MAG_FILTER, filtering[i].mag);
    gl.glSamplerParameteri(samplers_[i], GL_TEXTURE_WRAP_S, filtering[i].wrap);
    gl.glSamplerParameteri(samplers_[i], GL_TEXTURE_WRAP_T, filtering[i].wrap);
  }
}

void WarpPass::buildMesh() {
  const auto w = sizes_.meshWidth;
  const auto h = sizes_.meshHeight;
  positions_.clear();
  indices_.clear();
  for (int i = 0; i <= h; ++i) {
    for (int j = 0; j <= w; ++j) {
      positions_.push_back(static_cast<float>(j * (2.0 / w) - 1));
      positions_.push_back(static_cast<float>(-(i * (2.0 / h) - 1)));
      positions_.push_back(0.0f);
    }
  }
  const int n = w + 1;
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j) {
      const auto a = static_cast<std::uint16_t>(i * n + j);
      const auto b = static_cast<std::uint16_t>((i + 1) * n + j);
      for (const auto index : {a, b, static_cast<std::uint16_t>(a + 1), b, static_cast<std::uint16_t>(b + 1),
                               static_cast<std::uint16_t>(a + 1)}) {
        indices_.push_back(index);
      }
    }
  }
}

void WarpPass::setShaderText(const std::string& text) {
  std::string header;
  std::string body = kDefaultBody;
  if (!text.empty()) std::tie(header, body) = splitShaderBody(text);
  body = rewriteTextureCalls(body);
  const auto samplerNames = findUserSamplers(header);
  const auto fragment = fillTemplate(warpFragmentTemplate(), precision_, header, body);
  const auto vertex = fillTemplate(kVertexTemplate, precision_, "", "");
  program_ = host_.cachedProgram(vertex, fragment);
  const auto& gl = host_.gl();
  aPos_ = gl.glGetAttribLocation(program_, "aPos");
  aWarpUv_ = gl.glGetAttribLocation(program_, "aWarpUv");
  aWarpColor_ = gl.glGetAttribLocation(program_, "aWarpColor");
  loadUniformLocations(locations_, host_, program_, uniformNames());
  userSamplers_.clear();
  for (const auto& name : samplerNames) {
    userSamplers_.push_back({name, gl.glGetUniformLocation(program_, ("sampler_" + name).c_str())});
  }
}

void WarpPass::draw(bool blend, GLuint source, GLuint blur1, GLuint blur2, GLuint blur3,
                    const std::array<double, 3>& blurMins, const std::array<double, 3>& blurMaxs,
                    const ShaderInputs& inputs, const std::vector<float>& warpUVs,
                    const std::vector<float>& warpColor) {
  const auto& gl = host_.gl();
  gl.glUseProgram(program_);
  gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
  gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices_.size() * 2), indices_.data(),
                  GL_STATIC_DRAW);
  attribute(gl, positionBuffer_, aPos_, 3, positions_);
  attribute(gl, uvBuffer_, aWarpUv_, 2, warpUVs);
  attribute(gl, colorBuffer_, aWarpColor_, 4, warpColor);

  const GLint mainWrap = inputs.wrap != 0 ? GL_REPEAT : GL_CLAMP_TO_EDGE;  // NaN is not 0
  gl.glSamplerParameteri(samplers_[0], GL_TEXTURE_WRAP_S, mainWrap);
  gl.glSamplerParameteri(samplers_[0], GL_TEXTURE_WRAP_T, mainWrap);
  for (GLuint unit = 0; unit < 5; ++unit) {
    gl.glActiveTexture(GL_TEXTURE0 + unit);
    gl.glBindTexture(GL_TEXTURE_2D, source);
    gl.glBindSampler(unit, samplers_[unit]);
    host_.uniform1i(locations_[kFeedbackSamplers[unit]], static_cast<GLint>(unit));
  }
  const std::pair<const char*, GLuint> plain[] = {{"sampler_blur1", blur1},
                                                  {"sampler_blur2", blur2},
                                                  {"sampler_blur3", blur3},
                                                  {"sampler_noise_lq", noise_.noiseLq()},
                                                  {"sampler_noise_mq", noise_.noiseMq()},
                                                  {"sampler_noise_hq", noise_.noiseHq()},
                                                  {"sampler_noise_lq_lite", noise_.noiseLqLite()}};
  GLuint unit = 5;
  for (const auto& [name, texture] : plain) {
    gl.glActiveTexture(GL_TEXTURE0 + unit);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    host_.uniform1i(locations_[name], static_cast<GLint>(unit));
    ++unit;
  }
  gl.glActiveTexture(GL_TEXTURE0 + 12);
  gl.glBindTexture(GL_TEXTURE_2D, noise_.noiseLq());
  gl.glBindSampler(12, noise_.nearestSampler());
  host_.uniform1i(locations_["sampler_pw_noise_lq"], 12);
  gl.glActiveTexture(GL_TEXTURE0 + 13);
  gl.glBindTexture(GL_TEXTURE_3D, noise_.noiseVolLq());
  host_.uniform1i(locations_["sampler_noisevol_lq"], 13);
  gl.glActiveTexture(GL_TEXTURE0 + 14);
  gl.glBindTexture(GL_TEXTURE_3D, noise_.noiseVolHq());
  host_.uniform1i(locations_["sampler_noisevol_hq"], 14);
  for (std::size_t i = 0; i < userSamplers_.size(); ++i) {
    const auto userUnit = static_cast<GLuint>(kFirstUserSamplerUnit) + static_cast<GLuint>(i);
    gl.glActiveTexture(GL_TEXTURE0 + userUnit);
    gl.glBindTexture(GL_TEXTURE_2D, images_.texture(userSamplers_[i].name));
    host_.uniform1i(userSamplers_[i].location, static_cast<GLint>(userUnit));
  }

  setSharedUniforms(host_, locations_, sizes_, inputs);
  setBlurRangeUniforms(host_, locations_, blurMins, blurMaxs);
  if (blend) {
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    gl.glDisable(GL_BLEND);
  }
  gl.glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices_.size()), GL_UNSIGNED_SHORT, nullptr);
  if (!blend) gl.glEnable(GL_BLEND);
}

}  // namespace tessaro::audio_engine::video::bc
