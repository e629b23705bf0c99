/*
 * Draws the finished render texture to the output through a preset's composite shader, or through
 * a built-in one when the preset has none that works. The grid and buffers are made once;
 * setShaderText swaps the program together with the locations that belong to it, and each draw
 * computes fresh vertex colours, uploads them, binds the textures, sets the uniforms and draws
 * last. The grid's corner hues drift with time, and during a blend its alpha follows the warp
 * mesh, so both presets share one transition pattern.
 */
#include "engine/video/visualizer/passes/comp_pass.h"

#include <cmath>
#include <limits>
#include <utility>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/video/visualizer/passes/pass_program.h"
#include "engine/video/visualizer/passes/pass_textures.h"
#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/shaders/pass_templates.h"
#include "engine/video/visualizer/shaders/shared_uniforms.h"

namespace tessaro::audio_engine::video::bc {
namespace {

// The colour is handed on untouched, so the fragment stage receives hue and alpha interpolated
// across each grid triangle.
const char* const kVertexTemplate =
    "\n#version 300 es\n"
    "const vec2 halfmad = vec2(0.5);\n"
    "in vec2 aPos;\n"
    "in vec4 aCompColor;\n"
    "out vec2 vUv;\n"
    "out vec4 vColor;\n"
    "void main(void) {\n"
    "gl_Position = vec4(aPos, 0.0, 1.0);\n"
    "vUv = aPos * halfmad + halfmad;\n"
    "vColor = aCompColor;\n"
    "}\n";

float f32(double value) { return jsmath::fround(value); }

}  // namespace

// The echo is a second sample, scaled about the centre by 1 / echo_zoom and mirrored by
// echo_orientation: 1 flips x, 2 flips y, 3 flips both. An fShader of 0.25 multiplies by 0.75 +
// 0.25 * hue, so it fades the hue in from white. The four effects run in a fixed order; brighten
// and darken together cancel out, as the square undoes the root, and solarize peaks at a middle
// value, where 0.5 * 0.5 * 4 is 1.
const char* const CompPass::kDefaultBody =
    "float orient_horiz = mod(echo_orientation, 2.0);\n"
    "float orient_x = (orient_horiz != 0.0) ? -1.0 : 1.0;\n"
    "float orient_y = (echo_orientation >= 2.0) ? -1.0 : 1.0;\n"
    "vec2 uv_echo = ((uv - 0.5) *\n"
    "(1.0 / echo_zoom) *\n"
    "vec2(orient_x, orient_y)) + 0.5;\n"
    "ret = mix(texture(sampler_main, uv).rgb,\n"
    "texture(sampler_main, uv_echo).rgb,\n"
    "echo_alpha);\n"
    "ret *= gammaAdj;\n"
    "if(fShader >= 1.0) {\n"
    "ret *= hue_shader;\n"
    "} else if(fShader > 0.001) {\n"
    "ret *= (1.0 - fShader) + (fShader * hue_shader);\n"
    "}\n"
    "if(brighten != 0) ret = sqrt(ret);\n"
    "if(darken != 0) ret = ret*ret;\n"
    "if(solarize != 0) ret = ret * (1.0 - ret) * 4.0;\n"
    "if(invert != 0) ret = 1.0 - ret;\n";

// The list is built on the first call and then shared. A uniform that draw sets through locations_
// has to be named here, samplers included; only the preset's own samplers are looked up
// separately, by buildPassProgram.
const std::vector<std::string>& CompPass::uniformNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (const auto& sampler : builtInSamplers()) list.emplace_back(sampler.name);
    for (const char* name : {"time",
                             "gammaAdj",
                             "echo_zoom",
                             "echo_alpha",
                             "echo_orientation",
                             "invert",
                             "brighten",
                             "darken",
                             "solarize",
                             "resolution",
                             "aspect",
                             "texsize",
                             "texsize_noise_lq",
                             "texsize_noise_mq",
                             "texsize_noise_hq",
                             "texsize_noise_lq_lite",
                             "texsize_noisevol_lq",
                             "texsize_noisevol_hq",
                             "bass",
                             "mid",
                             "treb",
                             "vol",
                             "bass_att",
                             "mid_att",
                             "treb_att",
                             "vol_att",
                             "frame",
                             "fps",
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
                             "roam_sin",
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
                             "rand_frame",
                             "rand_preset",
                             "fShader"}) {
      list.emplace_back(name);
    }
    return list;
  }();
  return names;
}

// The host and both texture sets are kept by reference and must outlive the pass, while the sizes
// are copied, so a later change to the caller's mesh size does not reach vertexColors. precision_
// has to be read before setShaderText uses it. The empty text there builds the default shader, so
// the pass can draw before a preset arrives.
CompPass::CompPass(RendererHost& host, const NoiseTextures& noise, const ImageTextures& images,
                   const RendererSizes& sizes)
    : host_(host), noise_(noise), images_(images), sizes_(sizes) {
  buildGrid(kGridWidth, kGridHeight, positions_, indices_);
  indexBuffer_ = host_.createBuffer();
  positionBuffer_ = host_.createBuffer();
  colorBuffer_ = host_.createBuffer();
  precision_ = host_.fragmentPrecision();
  setShaderText("");
  samplers_ = createFeedbackSamplers(host_);
}

// Program, uniform locations, samplers and attribute locations change together, because a location
// is valid only for the program it was asked from.
void CompPass::setShaderText(const std::string& text, const std::string& presetName) {
  auto built = buildPassProgram(host_, precision_, kVertexTemplate, compFragmentTemplate(), kDefaultBody, text,
                                uniformNames(), locations_, {presetName, "composite"});
  program_ = built.program;
  userSamplers_ = std::move(built.userSamplers);
  const auto& gl = host_.gl();
  aPos_ = gl.glGetAttribLocation(program_, "aPos");
  aCompColor_ = gl.glGetAttribLocation(program_, "aCompColor");
}

// Gives each grid vertex a hue mixed from four drifting corner colours, and an alpha that is 1
// outside a blend. The vertices must come in the same row order as in buildGrid, as one index list
// addresses both arrays.
std::vector<float> CompPass::vertexColors(bool blend, double time, const std::array<float, 4>& hueSeeds,
                                          const std::vector<float>& warpColor) const {
  std::array<std::array<float, 3>, 4> corners{};
  for (int i = 0; i < 4; ++i) {
    // The sine is squeezed into 0.3 to 0.9, so the division by the largest channel below cannot
    // meet zero. The multiples of i set the corners apart in phase.
    const float red = f32(core::jsmath::sin(time * 30 * 0.0143 + 3 + 21 * i + hueSeeds[3]) * 0.3 + 0.6);
    const float green = f32(core::jsmath::sin(time * 30 * 0.0107 + 1 + 13 * i + hueSeeds[1]) * 0.3 + 0.6);
    const float blue = f32(core::jsmath::sin(time * 30 * 0.0129 + 6 + 9 * i + hueSeeds[2]) * 0.3 + 0.6);
    const double m = jsmath::max(jsmath::max(red, green), blue);
    // The strongest channel ends at 1 and the others at 0.5 or more, which tints the picture
    // without darkening it much: 0.9, 0.6, 0.3 becomes 1, 0.83, 0.67.
    corners[static_cast<std::size_t>(i)] = {f32((red / m) * 0.5 + 0.5), f32((green / m) * 0.5 + 0.5),
                                            f32((blue / m) * 0.5 + 0.5)};
  }
  const auto& [c0, c1, c2, c3] = corners;
  const int w = sizes_.meshWidth;
  const int h = sizes_.meshHeight;
  // The warp mesh has w + 1 vertices per row and four floats per vertex, alpha last. An index
  // outside the data yields NaN, which carries through into the vertex's alpha even where its
  // weight is 0.
  const auto warpAlpha = [&](double x, double y) {
    const auto index = static_cast<long long>((y * (w + 1) + x) * 4 + 3);
    if (index < 0 || static_cast<std::size_t>(index) >= warpColor.size())
      return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(warpColor[static_cast<std::size_t>(index)]);
  };
  std::vector<float> colors;
  colors.reserve(static_cast<std::size_t>((kGridWidth + 1) * (kGridHeight + 1) * 4));
  for (int j = 0; j <= kGridHeight; ++j) {
    for (int k = 0; k <= kGridWidth; ++k) {
      const double e = static_cast<double>(j) / kGridHeight;
      const double f = static_cast<double>(k) / kGridWidth;
      for (std::size_t c = 0; c < 3; ++c) {
        // The weights are bilinear. Row 0 is the top of the grid, so c3 sits top left, c2 top
        // right, c1 bottom left and c0 bottom right.
        colors.push_back(f32(c1[c] * (1 - f) * e + c0[c] * f * e + c2[c] * f * (1 - e) + c3[c] * (1 - f) * (1 - e)));
      }
      double alpha = 1;
      if (blend) {
        // Maps the grid position onto the warp mesh. The cap at w - 1 leaves room for the
        // neighbour a + 1, which is read even when du is 0. With a mesh width of 48, f = 0.5 gives
        // 24.5, halfway between columns 24 and 25, and f = 1 gives 47 instead of 49.
        const double u = jsmath::min(w - 1, jsmath::max(0, (w + 1) * f));
        const double v = jsmath::min(h - 1, jsmath::max(0, (h + 1) * e));
        const double a = std::floor(u);
        const double b = std::floor(v);
        const double du = u - a;
        const double dv = v - b;
        alpha = (warpAlpha(a, b) * (1 - du) + warpAlpha(a + 1, b) * du) * (1 - dv) +
                (warpAlpha(a, b + 1) * (1 - du) + warpAlpha(a + 1, b + 1) * du) * dv;
      }
      colors.push_back(f32(alpha));
    }
  }
  return colors;
}

// The order matters: usePassGrid makes the program current, and the uniform calls after it act on
// the current program. warpColor is read only while blending.
void CompPass::draw(bool blend, GLuint source, GLuint blur1, GLuint blur2, GLuint blur3,
                    const std::array<double, 3>& blurMins, const std::array<double, 3>& blurMaxs,
                    const ShaderInputs& inputs, const CompValues& values, const std::vector<float>& warpColor) {
  const auto colors = vertexColors(blend, inputs.time, values.hueSeeds, warpColor);
  usePassGrid(host_, program_, indexBuffer_, indices_);
  // Positions carry three floats although aPos is a vec2; GL drops the third, which is zero.
  uploadAttribute(host_, positionBuffer_, aPos_, 3, positions_);
  uploadAttribute(host_, colorBuffer_, aCompColor_, 4, colors);
  bindPassTextures(host_, locations_, samplers_, noise_, images_, userSamplers_,
                   {.source = source, .blur1 = blur1, .blur2 = blur2, .blur3 = blur3, .wrap = inputs.wrap});
  host_.uniform1f(locations_["gammaAdj"], values.gammaadj);
  host_.uniform1f(locations_["echo_zoom"], values.echo_zoom);
  host_.uniform1f(locations_["echo_alpha"], values.echo_alpha);
  host_.uniform1f(locations_["echo_orientation"], values.echo_orient);
  // The shader compares these switches with the integer 0, so they must be set as integers. A
  // value above the signed range wraps, as 4294967295 does to -1, but stays non-zero and so still
  // counts as on.
  const auto asInt = [](double value) {
    return static_cast<GLint>(static_cast<std::uint32_t>(jsmath::toUint32(value)));
  };
  host_.uniform1i(locations_["invert"], asInt(values.invert));
  host_.uniform1i(locations_["brighten"], asInt(values.brighten));
  host_.uniform1i(locations_["darken"], asInt(values.darken));
  host_.uniform1i(locations_["solarize"], asInt(values.solarize));
  host_.uniform1f(locations_["fShader"], values.fshader);
  setSharedUniforms(host_, locations_, sizes_, inputs);
  setBlurRangeUniforms(host_, locations_, blurMins, blurMaxs);
  drawPassGrid(host_, blend, indices_.size());
}

}  // namespace tessaro::audio_engine::video::bc
