/*
 * Builds GL programs from source text: linkProgram sends both stages through compileShader and
 * links the result. A compile or link failure yields 0 with the text in error, after deleting the
 * objects made so far.
 */
#include "engine/video/gl/drawing/shader_program.h"

#include <array>

namespace tessaro::audio_engine::video {
namespace {

constexpr GLsizei kLogBytes = 2048;

}  // namespace

GLuint compileShader(const GlFunctions& gl, GLenum type, std::string_view source, std::string& error) {
  const GLuint shader = gl.glCreateShader(type);
  const GLchar* text = source.data();
  // The length is passed explicitly because a string_view need not end in a null character.
  const auto length = static_cast<GLint>(source.size());
  gl.glShaderSource(shader, 1, &text, &length);
  gl.glCompileShader(shader);
  GLint compiled = 0;
  gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled != 0) return shader;
  std::array<GLchar, kLogBytes> log{};
  // The zeroed array with its last byte held back stays a terminated string even if the driver
  // writes no log.
  gl.glGetShaderInfoLog(shader, kLogBytes - 1, nullptr, log.data());
  error = std::string(type == GL_VERTEX_SHADER ? "vertex" : "fragment") + " shader: " + log.data();
  gl.glDeleteShader(shader);
  return 0;
}

GLuint linkProgram(const GlFunctions& gl, std::string_view vertexSource, std::string_view fragmentSource,
                   std::string& error, std::initializer_list<const char*> attributes) {
  const GLuint vertex = compileShader(gl, GL_VERTEX_SHADER, vertexSource, error);
  if (vertex == 0) return 0;
  const GLuint fragment = compileShader(gl, GL_FRAGMENT_SHADER, fragmentSource, error);
  if (fragment == 0) {
    gl.glDeleteShader(vertex);
    return 0;
  }
  const GLuint program = gl.glCreateProgram();
  gl.glAttachShader(program, vertex);
  gl.glAttachShader(program, fragment);
  GLuint location = 0;
  // Must precede the link, since attribute bindings take effect only there.
  for (const char* name : attributes) gl.glBindAttribLocation(program, location++, name);
  gl.glLinkProgram(program);
  // Attached shaders are only marked here; GL frees them once the program lets go of them.
  gl.glDeleteShader(vertex);
  gl.glDeleteShader(fragment);
  GLint linked = 0;
  gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked != 0) return program;
  std::array<GLchar, kLogBytes> log{};
  gl.glGetProgramInfoLog(program, kLogBytes - 1, nullptr, log.data());
  error = std::string("program: ") + log.data();
  gl.glDeleteProgram(program);
  return 0;
}

void enablePremultipliedBlend(const GlFunctions& gl) {
  gl.glEnable(GL_BLEND);
  // The source is already multiplied by its alpha, hence GL_ONE: half-transparent white (0.5) over
  // white gives 0.5 + 1 * 0.5 = 1.
  gl.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace tessaro::audio_engine::video
