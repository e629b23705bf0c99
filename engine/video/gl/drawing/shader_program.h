#pragma once
// Compiling shaders, linking programs and premultiplied-alpha blending, shared by every GL user.
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/video/gl/context/gl_functions.h"

namespace tessaro::audio_engine::video {

// The shader, or 0 with error "vertex shader: " / "fragment shader: " + the driver's log (any type
// other than GL_VERTEX_SHADER is named "fragment"); a failed shader is deleted.
GLuint compileShader(const GlFunctions& gl, GLenum type, std::string_view source, std::string& error);

// The program linked from both sources, with attribute i bound to the i-th name; or 0 with the
// compiler's error or "program: " + the link log. No shader object outlives the call.
GLuint linkProgram(const GlFunctions& gl, std::string_view vertexSource, std::string_view fragmentSource,
                   std::string& error, std::initializer_list<const char*> attributes = {});

// The "over" operator for premultiplied colours.
void enablePremultipliedBlend(const GlFunctions& gl);

}  // namespace tessaro::audio_engine::video
