/*
 * Owns the GL side of the preset renderer: it builds the renderer on a given context, feeds it
 * audio and presets, and wraps the GL calls that the drawing parts make. A frame passes through in
 * two steps, prepareFrame filling a PreparedFrame and drawFrame drawing it between beginDrawing
 * and endDrawing, which set up and release the shared GL state. The create functions record each
 * name they hand out and cachedProgram keeps each linked program, so that the destructor can
 * delete them. Parsed presets are cached by their text, and the renderer gets copies.
 */
#include "engine/video/visualizer/renderer/renderer_host.h"

#include <algorithm>
#include <array>

#include "engine/core/math/js_number_conversions.h"
#include "engine/video/gl/images/rgba_image.h"
#include "engine/video/visualizer/audio/audio_analysis.h"
#include "engine/video/presets/preset_loader.h"
#include "engine/video/visualizer/renderer/renderer.h"

namespace tessaro::audio_engine::video::bc {

// The renderer is made in the body because it is handed this host: by then the members, including
// the name lists, are constructed and audio_ exists. The vertex array has to come before
// beginDrawing, which binds it, and the renderer is built inside the bracket so that GL work in
// its constructor starts from the same state as a frame.
RendererHost::RendererHost(GlContext& context, std::uint32_t defaultFramebuffer, std::int32_t width,
                           std::int32_t height, std::uint32_t* randomState, double pixelRatio)
    : context_(&context),
      gl_(&context.gl()),
      defaultFramebuffer_(defaultFramebuffer),
      audio_(std::make_unique<AudioAnalysis>()) {
  gl_->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebuffer_);
  gl_->glViewport(0, 0, width, height);
  gl_->glScissor(0, 0, width, height);
  anisotropic_ = context.hasExtension("GL_EXT_texture_filter_anisotropic");
  vertexArray_ = createVertexArray();
  beginDrawing();
  renderer_ = std::make_unique<Renderer>(
      *this, *audio_, RendererOptions{.width = width, .height = height, .pixelRatio = pixelRatio, .poolWorkers = 3},
      randomState);
  endDrawing();
}

RendererHost::~RendererHost() {
  // Members die in reverse order of declaration, so without this reset the name lists would be
  // gone before the renderer that was given this host.
  renderer_.reset();
  if (!context_->isCurrent()) return;
  for (const auto& [texts, program] : programCache_) gl_->glDeleteProgram(program);
  const auto count = [](const std::vector<GLuint>& names) { return static_cast<GLsizei>(names.size()); };
  gl_->glDeleteBuffers(count(buffers_), buffers_.data());
  gl_->glDeleteFramebuffers(count(framebuffers_), framebuffers_.data());
  gl_->glDeleteSamplers(count(samplers_), samplers_.data());
  gl_->glDeleteTextures(count(textures_), textures_.data());
  gl_->glDeleteVertexArrays(count(vertexArrays_), vertexArrays_.data());
}

void RendererHost::prepareFrame(std::span<const std::uint8_t> mono, std::span<const std::uint8_t> left,
                                std::span<const std::uint8_t> right, double elapsedSeconds, PreparedFrame& out) {
  renderer_->prepareFrame(mono, left, right, elapsedSeconds, out);
}

void RendererHost::drawFrame(const PreparedFrame& frame, std::uint32_t framebuffer) {
  // The swap makes bindFramebuffer(0) land on the caller's target for this one frame: with
  // framebuffer 7, a part that binds 0 gets 7. Both the default and the renderer's direct flag are
  // put back after drawing, so the next call starts from the host's own target.
  const GLuint kept = defaultFramebuffer_;
  if (framebuffer != 0) {
    defaultFramebuffer_ = framebuffer;
    renderer_->direct = true;
  }
  beginDrawing();
  renderer_->drawFrame(frame);
  endDrawing();
  renderer_->direct = false;
  defaultFramebuffer_ = kept;
}

void RendererHost::setBuiltinImages(const RgbaImage& clouds, const RgbaImage& empty) {
  beginDrawing();
  renderer_->images->setImages(clouds, empty);
  endDrawing();
}

bool RendererHost::loadPreset(const std::string& text, double blendSeconds, std::string& error, std::string_view name) {
  auto cached = presetCache_.find(text);
  if (cached == presetCache_.end()) {
    // A text that fails to parse is not cached, so it is parsed again on the next attempt and sets
    // its message anew.
    auto parsed = parsePreset(text, error);
    if (!parsed) return false;
    cached = presetCache_.emplace(text, std::move(parsed)).first;
  }
  // The cached preset stays unnamed and unshared: the same text can be loaded under two names, and
  // changes to the copy in use do not reach later loads.
  auto copy = std::make_shared<Preset>(*cached->second);
  copy->name = std::string(name);
  renderer_->loadPreset(std::move(copy), blendSeconds);
  return true;
}

void RendererHost::bindFramebuffer(GLuint framebuffer) {
  gl_->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer == 0 ? defaultFramebuffer_ : framebuffer);
}

void RendererHost::bufferData(GLenum target, const std::vector<std::uint16_t>& data, GLenum usage) {
  // GL wants bytes, not elements: 6 indices of 2 bytes give 12. The data goes to whatever buffer
  // is bound to target, so bind it first.
  gl_->glBufferData(target, static_cast<GLsizeiptr>(data.size() * 2), data.data(), usage);
}

void RendererHost::bufferData(GLenum target, const std::vector<float>& data, GLenum usage) {
  gl_->glBufferData(target, static_cast<GLsizeiptr>(data.size() * 4), data.data(), usage);
}

// As in the other create functions, the name is recorded for the destructor and stays listed until
// then.
GLuint RendererHost::createBuffer() {
  GLuint name = 0;
  gl_->glGenBuffers(1, &name);
  buffers_.push_back(name);
  return name;
}

GLuint RendererHost::createFramebuffer() {
  GLuint name = 0;
  gl_->glGenFramebuffers(1, &name);
  framebuffers_.push_back(name);
  return name;
}

GLuint RendererHost::createSampler() {
  GLuint name = 0;
  gl_->glGenSamplers(1, &name);
  samplers_.push_back(name);
  return name;
}

GLuint RendererHost::createTexture() {
  GLuint name = 0;
  gl_->glGenTextures(1, &name);
  textures_.push_back(name);
  return name;
}

GLuint RendererHost::createVertexArray() {
  GLuint name = 0;
  gl_->glGenVertexArrays(1, &name);
  vertexArrays_.push_back(name);
  return name;
}

GLuint RendererHost::cachedProgram(const std::string& vertex, const std::string& fragment, std::string* failure) {
  std::string key = vertex;
  // The separator keeps different pairs apart: without it, "ab" with "c" and "a" with "bc" would
  // share a key and the second pair would get the first one's program.
  key += '\0';
  key += fragment;
  const auto found = programCache_.find(key);
  if (found != programCache_.end()) return found->second;
  const GLuint program = gl_->glCreateProgram();
  std::string problems;
  for (const auto& [type, text] :
       {std::pair{GLenum{GL_VERTEX_SHADER}, &vertex}, {GLenum{GL_FRAGMENT_SHADER}, &fragment}}) {
    const GLuint shader = gl_->glCreateShader(type);
    const GLchar* source = text->c_str();
    const auto length = static_cast<GLint>(text->size());
    gl_->glShaderSource(shader, 1, &source, &length);
    gl_->glCompileShader(shader);
    GLint compiled = 0;
    gl_->glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    // A failed compile does not end the loop, so the message can hold the logs of both shaders.
    // Linking then fails as well, which leads to the single error exit below.
    if (compiled == 0) problems += infoLog(shader, false);
    gl_->glAttachShader(program, shader);
    // An attached shader is only marked for deletion here; GL frees it when the program goes.
    gl_->glDeleteShader(shader);
  }
  gl_->glLinkProgram(program);
  GLint linked = 0;
  gl_->glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked == 0) {
    // The compile logs name the cause, so the link log is fetched only when both shaders compiled.
    // Failures are not cached: asking again compiles again.
    if (problems.empty()) problems = infoLog(program, true);
    gl_->glDeleteProgram(program);
    if (failure != nullptr) *failure = problems.empty() ? std::string("the program does not link") : problems;
    return 0;
  }
  programCache_.emplace(std::move(key), program);
  return program;
}

std::string RendererHost::infoLog(GLuint object, bool program) const {
  // The buffer includes the terminator, so a log is cut after 2047 characters.
  std::array<GLchar, 2048> text{};
  GLsizei length = 0;
  if (program) {
    gl_->glGetProgramInfoLog(object, static_cast<GLsizei>(text.size()), &length, text.data());
  } else {
    gl_->glGetShaderInfoLog(object, static_cast<GLsizei>(text.size()), &length, text.data());
  }
  std::string log(text.data(), static_cast<std::size_t>(std::max<GLsizei>(length, 0)));
  while (!log.empty() && (log.back() == '\n' || log.back() == ' ' || log.back() == '\0')) log.pop_back();
  return log;
}

const char* RendererHost::fragmentPrecision() const {
  GLint range[2] = {0, 0};
  GLint precision = 0;
  gl_->glGetShaderPrecisionFormat(GL_FRAGMENT_SHADER, GL_HIGH_FLOAT, range, &precision);
  // GL reports a precision of 0 for a format that fragment shaders do not support.
  if (precision > 0) return "highp";
  precision = 0;
  gl_->glGetShaderPrecisionFormat(GL_FRAGMENT_SHADER, GL_MEDIUM_FLOAT, range, &precision);
  return precision > 0 ? "mediump" : "lowp";
}

void RendererHost::applyMaxAnisotropy(GLenum target) {
  // Without the extension the enums below would raise a GL error. With it, the setting goes to the
  // texture currently bound to target.
  if (!anisotropic_) return;
  GLfloat maximum = 0;
  gl_->glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &maximum);
  gl_->glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, maximum);
}

// Like the other setters, this writes to the program in use, so glUseProgram has to come first.
void RendererHost::uniform1f(GLint location, double value) {
  if (location < 0) return;
  gl_->glUniform1f(location, jsmath::fround(value));
}

void RendererHost::uniform2f(GLint location, double a, double b) {
  if (location < 0) return;
  gl_->glUniform2f(location, jsmath::fround(a), jsmath::fround(b));
}

void RendererHost::uniform4f(GLint location, double a, double b, double c, double d) {
  if (location < 0) return;
  gl_->glUniform4f(location, jsmath::fround(a), jsmath::fround(b), jsmath::fround(c), jsmath::fround(d));
}

void RendererHost::uniform1i(GLint location, GLint value) {
  if (location < 0) return;
  gl_->glUniform1i(location, value);
}

void RendererHost::uniform4fv(GLint location, const std::vector<float>& values) {
  if (location < 0) return;
  // The count is in vec4s, not floats: 8 values make 2.
  gl_->glUniform4fv(location, static_cast<GLsizei>(values.size() / 4), values.data());
}

// Must be paired with endDrawing and not nested: savedDither_ holds one value, and an inner call
// would read the dithering enabled here and lose the caller's setting.
void RendererHost::beginDrawing() {
  GLint dither = 0;
  gl_->glGetIntegerv(GL_DITHER, &dither);
  savedDither_ = dither != 0;
  gl_->glBindVertexArray(vertexArray_);
  for (const GLenum capability : {GL_SCISSOR_TEST, GL_DEPTH_TEST, GL_STENCIL_TEST, GL_CULL_FACE}) {
    gl_->glDisable(capability);
  }
  gl_->glEnable(GL_DITHER);
  gl_->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl_->glClearColor(0, 0, 0, 1);
}

void RendererHost::endDrawing() {
  // A bound sampler object overrides a texture's own filter and wrap settings, so one left behind
  // would change how later code on this context samples.
  for (GLuint unit = 0; unit < 16; ++unit) gl_->glBindSampler(unit, 0);
  gl_->glActiveTexture(GL_TEXTURE0);
  gl_->glBindVertexArray(0);
  gl_->glUseProgram(0);
  gl_->glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl_->glDisable(GL_BLEND);
  if (!savedDither_) gl_->glDisable(GL_DITHER);
}

}  // namespace tessaro::audio_engine::video::bc
