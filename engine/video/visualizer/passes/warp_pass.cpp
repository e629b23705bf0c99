/*
 * Builds the program, grid and buffers of the warp draw and pushes the previous picture through
 * them. The constructor fills the grid and compiles the default body, so a draw can follow before
 * any preset text has arrived. setShaderText replaces the program together with all that depends
 * on it: attribute and uniform locations, user samplers and the discard flag. draw relies on that
 * set belonging to the current program, uploads the vertex data again on each call and passes the
 * blend flag on to drawPassGrid.
 */
#include "engine/video/visualizer/passes/warp_pass.h"

#include <cmath>
#include <utility>

#include "engine/video/visualizer/passes/pass_program.h"
#include "engine/video/visualizer/passes/pass_textures.h"
#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/shaders/pass_templates.h"
#include "engine/video/visualizer/shaders/shared_uniforms.h"
#include "engine/video/visualizer/textures/image_textures.h"
#include "engine/video/visualizer/textures/noise_textures.h"

namespace tessaro::audio_engine::video::bc {
namespace {

// uv takes the moved coordinates, while uv_orig maps the vertex position from -1..1 to 0..1:
// aPos.x = -1 gives 0 and aPos.x = 1 gives 1. draw uploads three floats per position, and GL drops
// the third because aPos is a vec2.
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

}  // namespace

// Each pass multiplies the fed-back colour by decay: with decay 0.9 a value of 0.5 comes back as
// 0.45, then 0.405, so old drawing fades out.
const char* const WarpPass::kDefaultBody = "ret = texture(sampler_main, uv).rgb * decay;";

// The lambda runs once, on the first call; later calls return the same vector, so the reference
// stays valid. Sampler names come from builtInSamplers(), which keeps the two lists from drifting
// apart.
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

// host, noise and images are kept as references and must outlive the pass; the sizes are copied,
// so a new mesh size needs a new pass.
WarpPass::WarpPass(RendererHost& host, const NoiseTextures& noise, const ImageTextures& images,
                   const RendererSizes& sizes)
    : host_(host), noise_(noise), images_(images), sizes_(sizes) {
  buildMesh();
  indexBuffer_ = host_.createBuffer();
  positionBuffer_ = host_.createBuffer();
  uvBuffer_ = host_.createBuffer();
  colorBuffer_ = host_.createBuffer();
  // Has to come before setShaderText, which hands precision_ to buildPassProgram.
  precision_ = host_.fragmentPrecision();
  setShaderText("");
  samplers_ = createFeedbackSamplers(host_);
}

// A 48 x 36 mesh gives 49 * 37 = 1813 vertices and 48 * 36 * 6 = 10368 indices. The indices are 16
// bits wide and can address no more than 65536 vertices, which bounds the mesh size.
void WarpPass::buildMesh() { buildGrid(sizes_.meshWidth, sizes_.meshHeight, positions_, indices_); }

void WarpPass::setShaderText(const std::string& text, const std::string& presetName) {
  auto built = buildPassProgram(host_, precision_, kVertexTemplate, warpFragmentTemplate(), kDefaultBody, text,
                                uniformNames(), locations_, {presetName, "warp"});
  program_ = built.program;
  // A plain search of the preset's text: the word in a comment or an untaken branch also clears
  // the flag. That errs on the harmless side, since drawFrame then merely clears the target first.
  writesEveryPixel_ = text.find("discard") == std::string::npos;
  userSamplers_ = std::move(built.userSamplers);
  const auto& gl = host_.gl();
  // Locations belong to one program, so they are fetched after each build. GL returns -1 for an
  // attribute the linker dropped, as it may with aWarpColor when the fragment shader ignores
  // vColor.
  aPos_ = gl.glGetAttribLocation(program_, "aPos");
  aWarpUv_ = gl.glGetAttribLocation(program_, "aWarpUv");
  aWarpColor_ = gl.glGetAttribLocation(program_, "aWarpColor");
}

// warpUVs holds two floats and warpColor four per vertex, in the vertex order of positions_; for
// 1813 vertices that is 3626 and 7252 floats.
void WarpPass::draw(bool blend, GLuint source, GLuint blur1, GLuint blur2, GLuint blur3,
                    const std::array<double, 3>& blurMins, const std::array<double, 3>& blurMaxs,
                    const ShaderInputs& inputs, const std::vector<float>& warpUVs,
                    const std::vector<float>& warpColor) {
  // The uniform setters below receive locations but no program, so program_ must be in use before
  // they run.
  usePassGrid(host_, program_, indexBuffer_, indices_);
  uploadAttribute(host_, positionBuffer_, aPos_, 3, positions_);
  uploadAttribute(host_, uvBuffer_, aWarpUv_, 2, warpUVs);
  uploadAttribute(host_, colorBuffer_, aWarpColor_, 4, warpColor);

  bindPassTextures(host_, locations_, samplers_, noise_, images_, userSamplers_,
                   {.source = source, .blur1 = blur1, .blur2 = blur2, .blur3 = blur3, .wrap = inputs.wrap});

  setSharedUniforms(host_, locations_, sizes_, inputs);
  setBlurRangeUniforms(host_, locations_, blurMins, blurMaxs);
  drawPassGrid(host_, blend, indices_.size());
}

}  // namespace tessaro::audio_engine::video::bc
