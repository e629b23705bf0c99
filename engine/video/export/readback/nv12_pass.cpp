/*
 * Draws NV12 planes with fragment shaders that fetch source texels by integer position, so neither
 * vertex data nor filtering plays a part. The factories refuse an unsuitable size, link the
 * programs and look up their uniforms. A filled target_ marks the packed form and a non-zero
 * chromaProgram_ the planes form; the run method of the other form returns without drawing. Both
 * run methods go through draw, which saves the GL state it changes, draws one triangle and puts
 * the state back.
 */
#include "engine/video/export/readback/nv12_pass.h"

#include <array>

#include "engine/video/gl/drawing/shader_program.h"

namespace tessaro::audio_engine::video {
namespace {

// One triangle over the whole viewport, without vertex data.
constexpr const char* kVertexShader = R"(#version 300 es
void main() {
  vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// rgb(x, y) counts rows from the top of the picture, which GL keeps bottom row first.
constexpr const char* kHeader = R"(#version 300 es
precision highp float;
precision highp int;
uniform highp sampler2D uSource;
uniform int uHeight;
out vec4 outColor;
const vec3 kLuma = vec3(0.2126, 0.7152, 0.0722);
vec3 rgb(int x, int y) { return texelFetch(uSource, ivec2(x, uHeight - 1 - y), 0).rgb; }
float luma(vec3 c) { return (16.0 + 219.0 * dot(c, kLuma)) / 255.0; }
vec2 chroma(vec3 c) {
  float y = dot(c, kLuma);
  return (128.0 + 224.0 * vec2((c.b - y) / 1.8556, (c.r - y) / 1.5748)) / 255.0;
}
vec3 block(int x, int y) { return (rgb(x, y) + rgb(x + 1, y) + rgb(x, y + 1) + rgb(x + 1, y + 1)) * 0.25; }
)";

// Each RGBA8 texel carries four consecutive bytes of an NV12 row. For 1920x1080 the target is
// 480x1620: rows 0 to 1079 are luma, where texel (1, 0) holds pixels 4 to 7. Rows from 1080 on are
// chroma: texel (1, 1081) gets x = 4 and y = 2, so it holds the Cb, Cr pairs of the blocks at x =
// 4 and x = 6.
constexpr const char* kPackedMain = R"(
void main() {
  ivec2 texel = ivec2(gl_FragCoord.xy);
  int x = 4 * texel.x;
  if (texel.y < uHeight) {
    int y = texel.y;
    outColor = vec4(luma(rgb(x, y)), luma(rgb(x + 1, y)), luma(rgb(x + 2, y)), luma(rgb(x + 3, y)));
  } else {
    int y = 2 * (texel.y - uHeight);
    outColor = vec4(chroma(block(x, y)), chroma(block(x + 2, y)));
  }
}
)";

// One luma value a pixel, in red. White gives (16 + 219) / 255, which an 8-bit target stores as
// 235; black is stored as 16.
constexpr const char* kLumaMain = R"(
void main() {
  ivec2 texel = ivec2(gl_FragCoord.xy);
  outColor = vec4(luma(rgb(texel.x, texel.y)), 0.0, 0.0, 1.0);
}
)";

// One texel for each 2x2 block, Cb in red and Cr in green, the byte order NV12 wants. For a grey
// block both differences are 0, so both channels become 128.
constexpr const char* kChromaMain = R"(
void main() {
  ivec2 texel = ivec2(gl_FragCoord.xy);
  outColor = vec4(chroma(block(2 * texel.x, 2 * texel.y)), 0.0, 1.0);
}
)";

// The width must divide by 4 because a packed texel holds four luma bytes, and the height by 2
// because a chroma row covers two picture rows. 1920x1080 passes; 1366x768 is refused, since 1366
// leaves a remainder of 2. The planes form keeps to the same rule.
bool sizeAccepted(std::int32_t width, std::int32_t height, std::string& error) {
  if (width >= 1 && height >= 1 && width % 4 == 0 && height % 2 == 0) return true;
  error = "NV12 on the GPU takes a width that is a multiple of 4 and an even height, not " + std::to_string(width) +
          "x" + std::to_string(height);
  return false;
}

// The main goes behind the shared header, which has to come first because it holds the #version
// line. Callers take 0 as failure, with the reason in error.
GLuint build(const GlFunctions& gl, const char* main, std::string& error) {
  return linkProgram(gl, kVertexShader, std::string(kHeader) + main, error, {"aPos"});
}

// State that would change or drop the bytes being written: blending would mix them with old
// content, dithering would alter them, the tests and culling could discard them. draw saves each
// one and switches it off.
constexpr std::array<GLenum, 7> kCapabilities = {GL_BLEND,      GL_SCISSOR_TEST, GL_DEPTH_TEST,        GL_STENCIL_TEST,
                                                 GL_CULL_FACE, GL_DITHER,       GL_RASTERIZER_DISCARD};

}  // namespace

Nv12Pass::Nv12Pass(const GlFunctions* gl, std::int32_t width, std::int32_t height)
    : gl_(gl), width_(width), height_(height) {}

// Needs the context current. A name still 0 was not created, which happens when a factory gives up
// halfway and drops its pass.
Nv12Pass::~Nv12Pass() {
  if (vertexArray_ != 0) gl_->glDeleteVertexArrays(1, &vertexArray_);
  if (program_ != 0) gl_->glDeleteProgram(program_);
  if (chromaProgram_ != 0) gl_->glDeleteProgram(chromaProgram_);
}

std::unique_ptr<Nv12Pass> Nv12Pass::packed(const GlFunctions* gl, std::int32_t width, std::int32_t height,
                                           std::string& error) {
  if (!sizeAccepted(width, height, error)) return nullptr;
  std::unique_ptr<Nv12Pass> pass(new Nv12Pass(gl, width, height));
  // height / 2 * 3 is exact because the height is even: 1080 gives 1620 rows, 1080 of luma and 540
  // of chroma.
  pass->target_ = std::make_unique<Framebuffer>(gl, static_cast<std::uint32_t>(width / 4),
                                                static_cast<std::uint32_t>(height / 2 * 3));
  std::string failure;
  pass->program_ = build(*gl, kPackedMain, failure);
  if (pass->program_ == 0) {
    error = "the NV12 pass's " + failure;
    return nullptr;
  }
  pass->sourceLocation_ = gl->glGetUniformLocation(pass->program_, "uSource");
  pass->heightLocation_ = gl->glGetUniformLocation(pass->program_, "uHeight");
  gl->glGenVertexArrays(1, &pass->vertexArray_);
  return pass;
}

std::unique_ptr<Nv12Pass> Nv12Pass::planes(const GlFunctions* gl, std::int32_t width, std::int32_t height,
                                           std::string& error) {
  if (!sizeAccepted(width, height, error)) return nullptr;
  std::unique_ptr<Nv12Pass> pass(new Nv12Pass(gl, width, height));
  std::string failure;
  pass->program_ = build(*gl, kLumaMain, failure);
  // Built only once luma has linked, so failure holds the text of the first shader that failed. If
  // this one fails, the destructor deletes the luma program.
  if (pass->program_ != 0) pass->chromaProgram_ = build(*gl, kChromaMain, failure);
  if (pass->program_ == 0 || pass->chromaProgram_ == 0) {
    error = "the NV12 planes pass's " + failure;
    return nullptr;
  }
  pass->sourceLocation_ = gl->glGetUniformLocation(pass->program_, "uSource");
  pass->heightLocation_ = gl->glGetUniformLocation(pass->program_, "uHeight");
  pass->chromaSourceLocation_ = gl->glGetUniformLocation(pass->chromaProgram_, "uSource");
  pass->chromaHeightLocation_ = gl->glGetUniformLocation(pass->chromaProgram_, "uHeight");
  gl->glGenVertexArrays(1, &pass->vertexArray_);
  return pass;
}

void Nv12Pass::run(const Framebuffer& source) {
  if (!target_) return;
  draw(source.texture(), target_->framebuffer(), width_ / 4, height_ / 2 * 3, program_, sourceLocation_,
       heightLocation_);
}

void Nv12Pass::runPlanes(const Framebuffer& source, GLuint lumaFramebuffer, GLuint chromaFramebuffer) {
  if (chromaProgram_ == 0) return;
  draw(source.texture(), lumaFramebuffer, width_, height_, program_, sourceLocation_, heightLocation_);
  draw(source.texture(), chromaFramebuffer, width_ / 2, height_ / 2, chromaProgram_, chromaSourceLocation_,
       chromaHeightLocation_);
}

// Saves, draws and restores in a fixed order, because texture and sampler bindings belong to the
// active unit: the unit is read before it is switched to 0, and unit 0's bindings are read after
// the switch and put back before the caller's unit returns.
void Nv12Pass::draw(GLuint sourceTexture, GLuint framebuffer, GLsizei viewportWidth, GLsizei viewportHeight,
                    GLuint program, GLint sourceLocation, GLint heightLocation) {
  const GlFunctions& gl = *gl_;
  GLint activeUnit = 0, currentProgram = 0, vertexArray = 0, drawFramebuffer = 0, readFramebuffer = 0;
  GLint viewport[4] = {};
  GLint colourMask[4] = {};
  gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
  gl.glGetIntegerv(GL_CURRENT_PROGRAM, &currentProgram);
  gl.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
  gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
  gl.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  gl.glGetIntegerv(GL_VIEWPORT, viewport);
  gl.glGetIntegerv(GL_COLOR_WRITEMASK, colourMask);
  std::array<GLint, kCapabilities.size()> enabled{};
  for (std::size_t i = 0; i < kCapabilities.size(); ++i) {
    gl.glGetIntegerv(kCapabilities[i], &enabled[i]);
    gl.glDisable(kCapabilities[i]);
  }
  gl.glActiveTexture(GL_TEXTURE0);
  GLint texture = 0, sampler = 0;
  gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
  gl.glGetIntegerv(GL_SAMPLER_BINDING, &sampler);

  // GL_FRAMEBUFFER replaces the draw and the read binding together, which is why the two are saved
  // and restored separately.
  gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl.glViewport(0, 0, viewportWidth, viewportHeight);
  gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.glUseProgram(program);
  gl.glBindVertexArray(vertexArray_);
  gl.glBindTexture(GL_TEXTURE_2D, sourceTexture);
  // A sampler object bound to the unit would override the texture's own parameters.
  gl.glBindSampler(0, 0);
  gl.glUniform1i(sourceLocation, 0);
  // The source's height, for the chroma draw too, and not the viewport's: the shader uses it to
  // turn source rows top first.
  gl.glUniform1i(heightLocation, height_);
  gl.glDrawArrays(GL_TRIANGLES, 0, 3);

  gl.glBindSampler(0, static_cast<GLuint>(sampler));
  gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
  gl.glActiveTexture(static_cast<GLenum>(activeUnit));
  gl.glBindVertexArray(static_cast<GLuint>(vertexArray));
  gl.glUseProgram(static_cast<GLuint>(currentProgram));
  gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
  gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
  gl.glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  gl.glColorMask(colourMask[0] != 0, colourMask[1] != 0, colourMask[2] != 0, colourMask[3] != 0);
  for (std::size_t i = 0; i < kCapabilities.size(); ++i) {
    // Enabling is enough here, since every capability in the list was disabled above.
    if (enabled[i] != 0) gl.glEnable(kCapabilities[i]);
  }
}

}  // namespace tessaro::audio_engine::video
