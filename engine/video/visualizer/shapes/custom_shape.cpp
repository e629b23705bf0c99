/*
 * Turns one shape slot into triangle fans and line loops in two steps. generateShape runs the
 * equations instance by instance, builds each polygon in a scratch Instance and lets append pack
 * it into the member arrays, whose used part is then copied to a ShapeDrawList. draw works from
 * that list and a texture alone: it uploads the arrays and merges neighbouring batches of equal
 * state into single draw calls. Variables carry over from one instance to the next, and between
 * frames through runner.shapeUser.
 */
#include "engine/video/visualizer/shapes/custom_shape.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/video/presets/equations/program.h"
#include "engine/video/visualizer/renderer/renderer_host.h"
#include "engine/video/visualizer/shaders/shader_text.h"

namespace tessaro::audio_engine::video::bc {
namespace {

namespace js = core::jsmath;
constexpr double kPi = 3.141592653589793;
constexpr double kQuarterPi = 0.7853981633974483;

// The order must match the structured binding in generateShape: a wrong count fails to compile,
// but two swapped names would silently swap their values. These variables are reset to their base
// values before each instance; sides is read through its own slot and is not reset with them.
constexpr std::string_view kNames[] = {
    "x",        "y",        "rad",          "ang",      "r",        "g",        "b",
    "a",        "r2",       "g2",           "b2",       "a2",       "border_r", "border_g",
    "border_b", "border_a", "thickoutline", "textured", "tex_zoom", "tex_ang",  "additive"};
constexpr std::size_t kNameCount = std::size(kNames);

const char* const kFanVertex =
    "#version 300 es\nin vec3 aPos;\nin vec4 aColor;\nin vec2 aUv;\nout vec4 vColor;\nout vec2 vUv;\n"
    "void main(void) {\nvColor = aColor;\nvUv = aUv;\ngl_Position = vec4(aPos, 1.0);\n}\n";
// One program serves plain and textured fans; uTextured picks the branch, so switching costs a
// uniform and not a program change.
const char* const kFanFragment =
    "#version 300 es\nprecision @PRECISION@ float;\nprecision highp int;\nprecision mediump sampler2D;\n"
    "uniform sampler2D uTexture;\nuniform float uTextured;\nin vec4 vColor;\nin vec2 vUv;\nout vec4 fragColor;\n"
    "void main(void) {\nif (uTextured != 0.0) {\nfragColor = texture(uTexture, vUv) * vColor;\n} else {\n"
    "fragColor = vColor;\n}\n}\n";
// thickOffset moves the whole loop in clip space, which lets a thick outline reuse the same
// vertices in several passes.
const char* const kBorderVertex =
    "#version 300 es\nin vec3 aBorderPos;\nuniform vec2 thickOffset;\n"
    "void main(void) {\ngl_Position = vec4(aBorderPos + vec3(thickOffset, 0.0), 1.0);\n}\n";
const char* const kBorderFragment =
    "#version 300 es\nprecision @PRECISION@ float;\nprecision highp int;\nprecision mediump sampler2D;\n"
    "uniform vec4 uBorderColor;\nout vec4 fragColor;\nvoid main(void) {\nfragColor = uBorderColor;\n}\n";

template <typename T>
void ensure(std::vector<T>& array, std::size_t size) {
  // Grows to at least double and never shrinks, so a series of appends rarely reallocates: 12288
  // elements asked to hold 12300 become 24576. Existing contents are kept.
  if (array.size() < size) array.resize(std::max(size, array.size() * 2));
}

void bindAttribute(const GlFunctions& gl, GLuint program, const char* name, GLuint buffer, GLint components) {
  const GLint location = gl.glGetAttribLocation(program, name);
  // The linker may drop an unused attribute, and its location is then -1, which must not reach the
  // calls below.
  if (location < 0) return;
  gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
  // Records the buffer bound to GL_ARRAY_BUFFER in the current vertex array, so both must be bound
  // before this call.
  gl.glVertexAttribPointer(static_cast<GLuint>(location), components, GL_FLOAT, GL_FALSE, 0, nullptr);
  gl.glEnableVertexAttribArray(static_cast<GLuint>(location));
}

}  // namespace

double clampJs(double value, double lo, double hi) { return jsmath::min(jsmath::max(value, lo), hi); }

// One instance's fan (centre, then sides + 1 rim vertices) and border loop.
struct CustomShape::Instance {
  // Sized for the upper clamp of 100 sides: a centre, 100 rim vertices and a closing one make 102,
  // and the border needs 101. Raising the clamp in generateShape means raising these too.
  std::array<float, 102 * 3> positions{};
  std::array<float, 102 * 4> colors{};
  std::array<float, 102 * 2> uvs{};
  std::array<float, 101 * 3> border{};
  bool textured = false, additive = false, bordered = false, thick = false;
  std::array<double, 4> borderColor{};
};

CustomShape::CustomShape(int slot, RendererHost& host, const RendererSizes& sizes)
    : slot_(slot),
      host_(host),
      texsizeX_(sizes.texsizeX),
      texsizeY_(sizes.texsizeY),
      aspectx_(sizes.aspectx),
      aspecty_(sizes.aspecty),
      positions_(12288),
      colors_(16384),
      uvs_(8192),
      indices_(12288),
      borderPositions_(12288) {
  const auto& gl = host_.gl();
  positionBuffer_ = host_.createBuffer();
  colorBuffer_ = host_.createBuffer();
  uvBuffer_ = host_.createBuffer();
  borderBuffer_ = host_.createBuffer();
  indexBuffer_ = host_.createBuffer();
  const std::string precision = host_.fragmentPrecision();
  fanProgram_ = host_.cachedProgram(kFanVertex, fillTemplate(kFanFragment, precision, "", ""));
  borderProgram_ = host_.cachedProgram(kBorderVertex, fillTemplate(kBorderFragment, precision, "", ""));
  uTexture_ = gl.glGetUniformLocation(fanProgram_, "uTexture");
  uTextured_ = gl.glGetUniformLocation(fanProgram_, "uTextured");
  uBorderColor_ = gl.glGetUniformLocation(borderProgram_, "uBorderColor");
  thickOffset_ = gl.glGetUniformLocation(borderProgram_, "thickOffset");
  fanArray_ = host_.createVertexArray();
  gl.glBindVertexArray(fanArray_);
  bindAttribute(gl, fanProgram_, "aPos", positionBuffer_, 3);
  bindAttribute(gl, fanProgram_, "aColor", colorBuffer_, 4);
  bindAttribute(gl, fanProgram_, "aUv", uvBuffer_, 2);
  // The element buffer binding is part of the vertex array, so it has to be made while fanArray_
  // is bound.
  gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
  borderArray_ = host_.createVertexArray();
  gl.glBindVertexArray(borderArray_);
  bindAttribute(gl, borderProgram_, "aBorderPos", borderBuffer_, 3);
  // Hands the binding back to the host's array, so that later attribute calls do not change
  // borderArray_.
  gl.glBindVertexArray(host_.vertexArray());
  sampler_ = host_.createSampler();
  // This filter needs a texture with a complete mip chain; an incomplete one samples as black.
  gl.glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  gl.glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Must agree with the initial value of samplerWrap_, because draw sets the wrap mode only when
  // it differs from that field.
  gl.glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_REPEAT);
  gl.glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_REPEAT);
}

void CustomShape::generateShape(double alphaScale, const Object& globals, EquationRunner& runner,
                                const PresetShape& shape, ShapeDrawList& out) {
  // For a disabled shape the rest of the list keeps its old contents, so readers have to test
  // enabled first, as draw does.
  out.enabled = shape.enabled;
  if (!shape.enabled) return;
  auto& table = runner.preset->variables;
  out.wrap = runner.frame.get(table.slotOf("wrap"));
  instanceCount_ = 0;
  vertexTotal_ = indexTotal_ = borderTotal_ = 0;
  batches_.clear();
  const auto slot = static_cast<std::size_t>(slot_);

  // The sources are layered in order, a later one overriding an earlier one where both hold a
  // variable.
  Object v;
  v.copyFrom(runner.shapeInit[slot]);
  v.copyFrom(runner.shapeUser[slot]);
  v.copyFrom(globals);
  // Without equations nothing alters these values between instances, so one copy is enough. With
  // equations they are copied again inside the loop, so that each instance starts from the same
  // values.
  if (shape.frameEquationsEmpty) {
    v.copyFrom(runner.qAfterFrame);
    v.copyFrom(runner.shapeT[slot]);
  }
  std::array<std::int32_t, kNameCount> slots{};
  std::array<double, kNameCount> bases{};
  for (std::size_t i = 0; i < kNameCount; ++i) {
    slots[i] = table.slotOf(kNames[i]);
    bases[i] = findBaseValue(shape.baseVals, kNames[i]);
  }
  const auto instanceSlot = table.slotOf("instance");
  const auto sidesSlot = table.slotOf("sides");
  // The count is not rounded: 2.5 gives j = 0, 1 and 2, so three instances, and 0 is raised to 1.
  // NaN passes through the clamp and makes the loop condition false at once, so nothing runs.
  const double numInst = clampJs(findBaseValue(shape.baseVals, "num_inst"), 1, 1024);
  int ran = 0;
  Instance instance;
  for (double j = 0; j < numInst; ++j) {
    // Counts instances whose sides turn out NaN as well, since their equations have already
    // changed v and those changes are to be kept.
    ++ran;
    v.set(instanceSlot, j);
    for (std::size_t i = 0; i < kNameCount; ++i) v.set(slots[i], bases[i]);
    if (!shape.frameEquationsEmpty) {
      v.copyFrom(runner.qAfterFrame);
      v.copyFrom(runner.shapeT[slot]);
      shape.frameProgram->run(v, runner.runContext);
    }
    // Clamped first, then rounded down: 2 becomes 3, 7.9 becomes 7 and 250 becomes 100.
    const double sidesValue = std::floor(clampJs(v.get(sidesSlot), 3, 100));
    // Converting NaN to int is undefined, so the instance adds no geometry; its changes to v
    // remain.
    if (std::isnan(sidesValue)) continue;
    const int sides = static_cast<int>(sidesValue);
    std::array<double, kNameCount> val{};
    for (std::size_t i = 0; i < kNameCount; ++i) val[i] = v.get(slots[i]);
    const auto [x, y, rad, ang, r, g, b, a, r2, g2, b2, a2, br, bg, bb, ba, thickoutline, textured, texZoom, texAng,
                additive] = val;
    // Maps the 0 to 1 range to clip space and flips y: x = 0.5, y = 0.25 gives the centre (0,
    // 0.5).
    const double cx = 2 * x - 1;
    const double cy = 1 - 2 * y;
    instance.borderColor = {br, bg, bb, ba * alphaScale};
    // Tested after scaling, so a shape faded out completely costs no outline pass; a NaN alpha
    // also gives no border.
    instance.bordered = ba * alphaScale > 0;
    // The flags switch on at a magnitude of 1: 0.9 is off, -1 is on, and NaN is off.
    instance.thick = std::fabs(thickoutline) >= 1;
    instance.additive = std::fabs(additive) >= 1;
    instance.textured = std::fabs(textured) >= 1;
    const auto setVertex = [&](int k, double px, double py, double cr, double cg, double cb, double ca) {
      const auto p = static_cast<std::size_t>(k);
      instance.positions[3 * p] = static_cast<float>(px);
      instance.positions[3 * p + 1] = static_cast<float>(py);
      instance.positions[3 * p + 2] = 0;
      instance.colors[4 * p] = static_cast<float>(cr);
      instance.colors[4 * p + 1] = static_cast<float>(cg);
      instance.colors[4 * p + 2] = static_cast<float>(cb);
      instance.colors[4 * p + 3] = static_cast<float>(ca);
    };
    setVertex(0, cx, cy, r, g, b, a * alphaScale);
    if (instance.textured) {
      instance.uvs[0] = 0.5f;
      instance.uvs[1] = 0.5f;
    }
    // The last step repeats the first rim point one full turn later, which closes the fan. With 4
    // sides, t runs through 0, a quarter, a half, three quarters and a whole turn, and the added
    // eighth of a turn makes the square stand upright when ang is 0.
    for (int k = 1; k <= sides + 1; ++k) {
      const double t = (k - 1) / sidesValue * 2 * kPi;
      const double phi = t + ang + kQuarterPi;
      const double px = cx + js::cos(phi) * rad * aspecty_;
      const double py = cy + js::sin(phi) * rad;
      setVertex(k, px, py, r2, g2, b2, a2 * alphaScale);
      if (instance.textured) {
        // The texture turns by texAng alone, independent of the shape's own ang. texZoom divides
        // the sampled radius: 1 reads a circle of radius 0.5 around the middle of the texture, 2
        // one of 0.25.
        const double psi = t + texAng + kQuarterPi;
        instance.uvs[2 * static_cast<std::size_t>(k)] =
            static_cast<float>(0.5 + js::cos(psi) * 0.5 / texZoom * aspecty_);
        instance.uvs[2 * static_cast<std::size_t>(k) + 1] = static_cast<float>(0.5 + js::sin(psi) * 0.5 / texZoom);
      }
      if (instance.bordered) {
        // Border points leave out the centre, so rim vertex k is stored at k - 1.
        const auto e = static_cast<std::size_t>(k - 1);
        instance.border[3 * e] = static_cast<float>(px);
        instance.border[3 * e + 1] = static_cast<float>(py);
        instance.border[3 * e + 2] = 0;
      }
    }
    append(instance, sides);
  }

  // The member arrays keep their grown size between frames, so the totals decide how much of them
  // belongs to this frame.
  out.instanceCount = instanceCount_;
  out.vertexTotal = vertexTotal_;
  out.indexTotal = indexTotal_;
  out.borderVertexTotal = borderTotal_;
  out.batches = batches_;
  const auto vertices = static_cast<std::size_t>(vertexTotal_);
  out.positions.assign(positions_.begin(), positions_.begin() + static_cast<std::ptrdiff_t>(vertices * 3));
  out.colors.assign(colors_.begin(), colors_.begin() + static_cast<std::ptrdiff_t>(vertices * 4));
  out.texCoords.assign(uvs_.begin(), uvs_.begin() + static_cast<std::ptrdiff_t>(vertices * 2));
  out.indices.assign(indices_.begin(), indices_.begin() + static_cast<std::ptrdiff_t>(indexTotal_));
  out.borderPositions.assign(borderPositions_.begin(),
                             borderPositions_.begin() + static_cast<std::ptrdiff_t>(borderTotal_ * 3));
  // v is moved away only here, after the last instance has used it. If no instance ran, the values
  // kept from an earlier frame are written back instead.
  if (ran > 0) {
    kept_ = std::move(v);
    hasKept_ = true;
  }
  if (hasKept_) runner.shapeUser[slot] = pick(kept_, runner.shapeUserSlots[slot]);
}

// Packs one polygon behind the earlier ones. The totals serve as write positions and advance only
// at the end, so every offset above that point refers to the state before this instance.
void CustomShape::append(const Instance& instance, int sides) {
  const auto base = static_cast<std::size_t>(vertexTotal_);
  const auto n = static_cast<std::size_t>(sides);
  ensure(positions_, (base + n + 2) * 3);
  ensure(colors_, (base + n + 2) * 4);
  ensure(uvs_, (base + n + 2) * 2);
  const auto indexBase = static_cast<std::size_t>(indexTotal_);
  ensure(indices_, indexBase + 3 * n);
  std::copy_n(instance.positions.begin(), (n + 2) * 3, positions_.begin() + static_cast<std::ptrdiff_t>(base * 3));
  std::copy_n(instance.colors.begin(), (n + 2) * 4, colors_.begin() + static_cast<std::ptrdiff_t>(base * 4));
  // Untextured instances leave their range of uvs_ as it was; the fragment shader does not sample
  // for them.
  if (instance.textured) {
    std::copy_n(instance.uvs.begin(), (n + 2) * 2, uvs_.begin() + static_cast<std::ptrdiff_t>(base * 2));
  }
  // With base 6 and three sides the triangles are (6, 7, 8), (6, 8, 9) and (6, 9, 10). Five
  // vertices are used, so the next instance starts at 11.
  for (std::size_t i = 1; i <= n; ++i) {
    indices_[indexBase + 3 * (i - 1)] = static_cast<std::uint32_t>(base);
    indices_[indexBase + 3 * (i - 1) + 1] = static_cast<std::uint32_t>(base + i);
    indices_[indexBase + 3 * (i - 1) + 2] = static_cast<std::uint32_t>(base + i + 1);
  }
  ShapeBatch batch;
  batch.firstIndex = indexTotal_;
  batch.indexCount = static_cast<double>(3 * n);
  batch.textured = instance.textured;
  batch.additive = instance.additive;
  batch.border = instance.bordered;
  batch.thick = instance.thick;
  if (instance.bordered) {
    const auto borderBase = static_cast<std::size_t>(borderTotal_);
    ensure(borderPositions_, (borderBase + n + 1) * 3);
    std::copy_n(instance.border.begin(), (n + 1) * 3,
                borderPositions_.begin() + static_cast<std::ptrdiff_t>(borderBase * 3));
    batch.borderFirst = borderTotal_;
    batch.borderCount = static_cast<double>(n + 1);
    for (std::size_t c = 0; c < 4; ++c) batch.borderColor[c] = static_cast<float>(instance.borderColor[c]);
    borderTotal_ += static_cast<double>(n + 1);
  }
  batches_.push_back(batch);
  vertexTotal_ += static_cast<double>(n + 2);
  indexTotal_ += static_cast<double>(3 * n);
  ++instanceCount_;
}

void CustomShape::draw(const ShapeDrawList& list, GLuint texture) {
  // Reset before the early returns, so a draw that submits nothing reports 0.
  drawCalls_ = 0;
  if (!list.enabled) return;
  const auto& gl = host_.gl();
  const GLint wrap = list.wrap != 0 ? GL_REPEAT : GL_CLAMP_TO_EDGE;  // NaN is not 0
  if (wrap != samplerWrap_) {
    gl.glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, wrap);
    gl.glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, wrap);
    samplerWrap_ = wrap;
  }
  if (list.instanceCount == 0) return;
  const auto upload = [&](GLenum target, GLuint buffer, const auto& data) {
    gl.glBindBuffer(target, buffer);
    gl.glBufferData(target, static_cast<GLsizeiptr>(data.size() * sizeof(data[0])), data.data(), GL_STREAM_DRAW);
  };
  upload(GL_ARRAY_BUFFER, positionBuffer_, list.positions);
  upload(GL_ARRAY_BUFFER, colorBuffer_, list.colors);
  upload(GL_ARRAY_BUFFER, uvBuffer_, list.texCoords);
  // Must precede the index upload: binding an element buffer changes whichever vertex array is
  // current.
  gl.glBindVertexArray(fanArray_);
  upload(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_, list.indices);
  if (list.borderVertexTotal > 0) upload(GL_ARRAY_BUFFER, borderBuffer_, list.borderPositions);
  gl.glUseProgram(fanProgram_);
  gl.glActiveTexture(GL_TEXTURE0);
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  gl.glBindSampler(0, sampler_);
  host_.uniform1i(uTexture_, 0);

  // -1 equals neither bool value, so the first batch sets both the uniform and the blend function.
  int textured = -1;
  int additive = -1;
  bool previousBorder = false;
  const auto& batches = list.batches;
  for (std::size_t index = 0; index < batches.size();) {
    std::size_t last = index;
    // Batches join while texturing and blending match, and one with a border may only end a run,
    // because its outline must be drawn before the next fan. For A, B, C with a border, then D,
    // all of equal state, one call draws A to C, then comes the outline of C, then D.
    if (!batches[index].border) {
      while (last + 1 < batches.size() && batches[last + 1].textured == batches[index].textured &&
             batches[last + 1].additive == batches[index].additive) {
        ++last;
        if (batches[last].border) break;
      }
    }
    const auto& first = batches[index];
    const auto& end = batches[last];
    // The outline pass switched program and vertex array. The cached uTextured value stays valid,
    // since uniforms belong to the fan program.
    if (previousBorder) {
      gl.glUseProgram(fanProgram_);
      gl.glBindVertexArray(fanArray_);
    }
    if (first.textured != textured) {
      host_.uniform1f(uTextured_, first.textured ? 1 : 0);
      textured = first.textured;
    }
    if (first.additive != additive) {
      gl.glBlendFunc(GL_SRC_ALPHA, first.additive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
      additive = first.additive;
    }
    // append stores index ranges back to back, so one span covers the run: a first batch at 9 and
    // a last one at 21 with 15 indices give 36 - 9 = 27.
    const auto count = end.firstIndex + end.indexCount - first.firstIndex;
    // The last argument is a byte offset into the bound index buffer, at 4 bytes per index.
    gl.glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count), GL_UNSIGNED_INT,
                      reinterpret_cast<const void*>(static_cast<std::uintptr_t>(first.firstIndex * 4)));
    ++drawCalls_;
    previousBorder = end.border;
    if (end.border) {
      gl.glUseProgram(borderProgram_);
      gl.glBindVertexArray(borderArray_);
      host_.uniform4f(uBorderColor_, end.borderColor[0], end.borderColor[1], end.borderColor[2], end.borderColor[3]);
      // Clip space is 2 units wide, so 2 / texsizeX_ is one pixel at that width. A thick outline
      // is the loop drawn four times over a 2 x 2 pixel square.
      const double offsets[4][2] = {{0, 0}, {2 / texsizeX_, 0}, {0, 2 / texsizeY_}, {2 / texsizeX_, 2 / texsizeY_}};
      const int passes = end.thick ? 4 : 1;
      for (int pass = 0; pass < passes; ++pass) {
        host_.uniform2f(thickOffset_, offsets[pass][0], offsets[pass][1]);
        gl.glDrawArrays(GL_LINE_LOOP, static_cast<GLint>(end.borderFirst), static_cast<GLsizei>(end.borderCount));
        ++drawCalls_;
      }
    }
    index = last + 1;
  }
  // Restores the host's vertex array after either program drew last.
  gl.glBindVertexArray(host_.vertexArray());
}

}  // namespace tessaro::audio_engine::video::bc
