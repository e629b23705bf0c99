/*
 * Blurs a source texture in two draws, first along x and then along y, so that twelve fetches per
 * pixel do the work of a much larger square filter. The constructor settles the sizes, allocates
 * both targets and builds both programs; draw then feeds the source through the horizontal target
 * into the vertical one. The horizontal draw also stretches the colours by rangeMapping, and the
 * vertical one darkens the borders on level 0. From level 1 on, a level counts on the size and the
 * colour range of the level before it, so the levels must be drawn in rising order.
 */
#include "engine/video/visualizer/passes/blur_pass.h"

#include <cmath>
#include <string>

#include "engine/core/math/js_number_conversions.h"
#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/shaders/shader_text.h"

namespace tessaro::audio_engine::video::bc {
namespace {

// Read in pairs: entry 2 * level scales the horizontal target and entry 2 * level + 1 the vertical
// one. Level 1 thus draws at 0.125 and 0.125, and reads a source at entry 1, the 0.25 on which
// level 0 ended.
constexpr double kScales[] = {0.5, 0.25, 0.125, 0.125, 0.0625, 0.0625};
// The weights in ws_ add up to 7.8 + 6.4 + 3.1 + 1.0 = 18.3, those in wds_ to 14.2 + 4.1 = 18.3.
// Each weight applies to two samples, one on either side, which makes 36.6; dividing by it keeps a
// flat colour unchanged. New weights need a new divisor.
constexpr double kWdiv = 1 / 36.6;
// Corners as x, y pairs in strip order: the triangles are corners 0, 1, 2 and 1, 2, 3. With the
// last two swapped they would overlap and leave part of the target undrawn.
const std::vector<float> kQuad = {-1, -1, 1, -1, -1, 1, 1, 1};

const char* const kVertex =
    "\n#version 300 es\n"
    "const vec2 halfmad = vec2(0.5);\n"
    "in vec2 aPos;\n"
    "out vec2 uv;\n"
    "void main(void) {\n"
    "gl_Position = vec4(aPos, 0.0, 1.0);\n"
    "uv = aPos * halfmad + halfmad;\n"
    "}\n";

const char* const kHead =
    "\n#version 300 es\n"
    "precision @PRECISION@ float;\n"
    "precision highp int;\n"
    "precision mediump sampler2D;\n"
    "in vec2 uv;\n"
    "out vec4 fragColor;\n"
    "uniform sampler2D uTexture;\n"
    "uniform vec4 texsize;\n";

// Four pairs of samples, mirrored around the pixel. The offsets count source texels, turned into
// texture coordinates by texsize.z, which holds 1 / width; as they are fractions, linear filtering
// lets one fetch mix neighbouring texels. Scale and bias come after the division by the weights,
// so they act on the finished average.
const std::string& horizontalFragment() {
  static const std::string text = std::string(kHead) +
                                  "uniform float scale;\n"
                                  "uniform float bias;\n"
                                  "uniform vec4 ws;\n"
                                  "uniform vec4 ds;\n"
                                  "uniform float wdiv;\n"
                                  "void main(void) {\n"
                                  "float w1 = ws[0]; float w2 = ws[1]; float w3 = ws[2]; float w4 = ws[3];\n"
                                  "float d1 = ds[0]; float d2 = ds[1]; float d3 = ds[2]; float d4 = ds[3];\n"
                                  "vec2 uv2 = uv.xy;\n"
                                  "vec3 blur =\n"
                                  "(texture(uTexture, uv2 + vec2(d1 * texsize.z, 0.0)).xyz +\n"
                                  " texture(uTexture, uv2 - vec2(d1 * texsize.z, 0.0)).xyz) * w1 +\n"
                                  "(texture(uTexture, uv2 + vec2(d2 * texsize.z, 0.0)).xyz +\n"
                                  " texture(uTexture, uv2 - vec2(d2 * texsize.z, 0.0)).xyz) * w2 +\n"
                                  "(texture(uTexture, uv2 + vec2(d3 * texsize.z, 0.0)).xyz +\n"
                                  " texture(uTexture, uv2 - vec2(d3 * texsize.z, 0.0)).xyz) * w3 +\n"
                                  "(texture(uTexture, uv2 + vec2(d4 * texsize.z, 0.0)).xyz +\n"
                                  " texture(uTexture, uv2 - vec2(d4 * texsize.z, 0.0)).xyz) * w4;\n"
                                  "blur.xyz *= wdiv;\n"
                                  "blur.xyz = blur.xyz * scale + bias;\n"
                                  "fragColor = vec4(blur, 1.0);\n"
                                  "}\n";
  return text;
}

// Two mirrored pairs along y, with no range mapping, as the horizontal pass has applied it. The
// factor t starts from the distance to the nearest border: with ed3 at 5, sqrt(t) * 5 reaches 1 at
// a distance of 0.04, so the darkening fades out over the outer 4 percent of each side. At the
// border itself the factor is ed1.
const std::string& verticalFragment() {
  static const std::string text = std::string(kHead) +
                                  "uniform float ed1;\n"
                                  "uniform float ed2;\n"
                                  "uniform float ed3;\n"
                                  "uniform vec4 wds;\n"
                                  "uniform float wdiv;\n"
                                  "void main(void) {\n"
                                  "float w1 = wds[0]; float w2 = wds[1]; float d1 = wds[2]; float d2 = wds[3];\n"
                                  "vec2 uv2 = uv.xy;\n"
                                  "vec3 blur =\n"
                                  "(texture(uTexture, uv2 + vec2(0.0, d1 * texsize.w)).xyz +\n"
                                  " texture(uTexture, uv2 - vec2(0.0, d1 * texsize.w)).xyz) * w1 +\n"
                                  "(texture(uTexture, uv2 + vec2(0.0, d2 * texsize.w)).xyz +\n"
                                  " texture(uTexture, uv2 - vec2(0.0, d2 * texsize.w)).xyz) * w2;\n"
                                  "blur.xyz *= wdiv;\n"
                                  "float t = min(min(uv.x, uv.y), 1.0 - max(uv.x, uv.y));\n"
                                  "t = sqrt(t);\n"
                                  "t = ed1 + ed2 * clamp(t * ed3, 0.0, 1.0);\n"
                                  "blur.xyz *= t;\n"
                                  "fragColor = vec4(blur, 1.0);\n"
                                  "}\n";
  return text;
}

std::vector<float> floats(std::initializer_list<double> values) {
  std::vector<float> out;
  for (const auto value : values) out.push_back(jsmath::fround(value));
  return out;
}

GLsizei whole(double value) { return static_cast<GLsizei>(jsmath::toInt32(value)); }

}  // namespace

// The level must be 0, 1 or 2, since index + 1 has to stay within the six scales. The sizes come
// before allocateTarget, which needs them, and the last framebuffer and texture set up here stay
// bound on return.
BlurPass::BlurPass(int level, RendererHost& host, double texsizeX, double texsizeY)
    : level_(level), host_(host), texsizeX_(texsizeX), texsizeY_(texsizeY) {
  framebufferH_ = host_.createFramebuffer();
  framebufferV_ = host_.createFramebuffer();
  textureH_ = host_.createTexture();
  textureV_ = host_.createTexture();
  const auto index = static_cast<std::size_t>(2 * level_);
  // Level 0 reads the full-size picture; the test also keeps index - 1 from going below zero. A
  // later level takes the entry its predecessor used for its vertical target, so sourceSize_
  // equals that level's verticalSize().
  sourceSize_ = levelSize(level_ == 0 ? 1 : kScales[index - 1]);
  sizeH_ = levelSize(kScales[index]);
  sizeV_ = levelSize(kScales[index + 1]);
  allocateTarget(framebufferH_, textureH_, sizeH_);
  allocateTarget(framebufferV_, textureV_, sizeV_);
  ws_ = floats({7.8, 6.4, 3.1, 1.0});
  ds_ = floats({0.9743589743589743, 2.90625, 4.774193548387097, 6.6});
  wds_ = floats({14.2, 4.1, 0.9014084507042254, 2.4878048780487805});
  quadH_ = host_.createBuffer();
  quadV_ = host_.createBuffer();
  const std::string precision = host_.fragmentPrecision();
  const auto vertex = fillTemplate(kVertex, precision, "", "");
  const auto& gl = host_.gl();
  programH_ = host_.cachedProgram(vertex, fillTemplate(horizontalFragment(), precision, "", ""));
  aPosH_ = gl.glGetAttribLocation(programH_, "aPos");
  loadUniformLocations(locationsH_, host_, programH_, {"uTexture", "texsize", "scale", "bias", "ws", "ds", "wdiv"});
  programV_ = host_.cachedProgram(vertex, fillTemplate(verticalFragment(), precision, "", ""));
  aPosV_ = gl.glGetAttribLocation(programV_, "aPos");
  loadUniformLocations(locationsV_, host_, programV_, {"uTexture", "texsize", "ed1", "ed2", "ed3", "wds", "wdiv"});
}

// Adding 3 before the floor lifts the height to the next multiple of 4, while the width mostly
// falls to the lower multiple of 16. At scale 0.0625 a 1280 x 720 picture gives 80 x 45: the width
// stays 80 (83 / 16 floors to 5) and the height becomes 48 (48 / 4 is 12).
BlurPass::Size BlurPass::levelSize(double scale) const {
  return {std::floor((jsmath::max(scale * texsizeX_, 16) + 3) / 16) * 16,
          std::floor((jsmath::max(scale * texsizeY_, 16) + 3) / 4) * 4};
}

// Gives the texture its storage and filters, then attaches it as the framebuffer's only colour
// target.
void BlurPass::allocateTarget(GLuint framebuffer, GLuint texture, Size size) {
  const auto& gl = host_.gl();
  const auto width = whole(size.width);
  const auto height = whole(size.height);
  // Four zero bytes per pixel, so a target read before its first draw yields black.
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data());
  // The minifying filter set below reads mip levels; without a full chain the texture would be
  // incomplete and sample as black.
  gl.glGenerateMipmap(GL_TEXTURE_2D);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  host_.applyMaxAnisotropy(GL_TEXTURE_2D);
  host_.bindFramebuffer(framebuffer);
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
}

// The result is applied as colour * scale + bias and sends the level's minimum to 0 and its
// maximum to 1. What falls outside is clamped by the 8-bit target. Each maximum must lie above its
// minimum, or the divisions lose their meaning.
std::array<double, 2> BlurPass::rangeMapping(const std::array<double, 3>& mins,
                                             const std::array<double, 3>& maxs) const {
  const double m1 = mins[0], m2 = mins[1], m3 = mins[2];
  const double big1 = maxs[0], big2 = maxs[1], big3 = maxs[2];
  // With limits 0.2 and 0.7 the scale is 2 and the bias -0.4: 0.2 becomes 0 and 0.7 becomes 1.
  if (level_ == 0) {
    const double scale = 1 / (big1 - m1);
    return {scale, -m1 * scale};
  }
  // The source already holds colours stretched by level 0, so this level's limits are first
  // expressed in that range. With level 0 at 0.2 to 1.0 and level 1 at 0.4 to 0.6, the limits are
  // stored as 0.25 and 0.5, which gives scale 4 and bias -1.
  if (level_ == 1) {
    const double f = (m2 - m1) / (big1 - m1);
    const double scale = 1 / ((big2 - m1) / (big1 - m1) - f);
    return {scale, -f * scale};
  }
  // The same step for level 2, measured against level 1's limits, since that is the range its
  // source is stored in.
  const double g = (m3 - m2) / (big2 - m2);
  const double scale = 1 / ((big3 - m2) / (big2 - m2) - g);
  return {scale, -g * scale};
}

void BlurPass::bindQuad(GLuint buffer, GLint location) {
  const auto& gl = host_.gl();
  gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
  gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(kQuad.size() * sizeof(float)), kQuad.data(), GL_STATIC_DRAW);
  // GL reports -1 for an attribute the linked program does not use; cast to unsigned it would be
  // an invalid index.
  if (location < 0) return;
  gl.glVertexAttribPointer(static_cast<GLuint>(location), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl.glEnableVertexAttribArray(static_cast<GLuint>(location));
}

// The source must not be one of this pass's own textures, as each is written here while a texture
// is being read.
void BlurPass::draw(GLuint source, double edgeDarken, const std::array<double, 3>& blurMins,
                    const std::array<double, 3>& blurMaxs) {
  const auto& gl = host_.gl();
  host_.bindFramebuffer(framebufferH_);
  gl.glViewport(0, 0, whole(sizeH_.width), whole(sizeH_.height));
  gl.glUseProgram(programH_);
  bindQuad(quadH_, aPosH_);
  gl.glActiveTexture(GL_TEXTURE0);
  gl.glBindTexture(GL_TEXTURE_2D, source);
  host_.uniform1i(locationsH_["uTexture"], 0);
  // The offsets are measured in texels of the texture being read, hence the source's size and not
  // the target's.
  host_.uniform4f(locationsH_["texsize"], sourceSize_.width, sourceSize_.height, 1 / sourceSize_.width,
                  1 / sourceSize_.height);
  const auto [scale, bias] = rangeMapping(blurMins, blurMaxs);
  host_.uniform1f(locationsH_["scale"], scale);
  host_.uniform1f(locationsH_["bias"], bias);
  host_.uniform4fv(locationsH_["ws"], ws_);
  host_.uniform4fv(locationsH_["ds"], ds_);
  host_.uniform1f(locationsH_["wdiv"], kWdiv);
  // Both shaders write alpha 1, so this blend replaces the old pixels completely and the target
  // needs no clearing.
  gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Drawing fills only the base level. The chain is rebuilt before the vertical pass, which on
  // level 0 shrinks the picture by half and so reads from the smaller mips.
  gl.glBindTexture(GL_TEXTURE_2D, textureH_);
  gl.glGenerateMipmap(GL_TEXTURE_2D);

  host_.bindFramebuffer(framebufferV_);
  gl.glViewport(0, 0, whole(sizeV_.width), whole(sizeV_.height));
  gl.glUseProgram(programV_);
  bindQuad(quadV_, aPosV_);
  gl.glActiveTexture(GL_TEXTURE0);
  gl.glBindTexture(GL_TEXTURE_2D, textureH_);
  host_.uniform1i(locationsV_["uTexture"], 0);
  // On the other levels ed1 is 1 and ed2 is 0, which makes the factor 1 everywhere. On level 0 an
  // edgeDarken of 0.25 gives 0.75 at the border and 1 further in.
  const double darken = level_ == 0 ? edgeDarken : 0;
  host_.uniform4f(locationsV_["texsize"], sizeH_.width, sizeH_.height, 1 / sizeH_.width, 1 / sizeH_.height);
  host_.uniform1f(locationsV_["ed1"], 1 - darken);
  host_.uniform1f(locationsV_["ed2"], darken);
  host_.uniform1f(locationsV_["ed3"], 5);
  host_.uniform4fv(locationsV_["wds"], wds_);
  host_.uniform1f(locationsV_["wdiv"], kWdiv);
  gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Whoever samples the finished blur through its mipmap filter needs these levels to match the
  // new picture.
  gl.glBindTexture(GL_TEXTURE_2D, textureV_);
  gl.glGenerateMipmap(GL_TEXTURE_2D);
}

}  // namespace tessaro::audio_engine::video::bc
