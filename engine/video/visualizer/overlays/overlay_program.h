#pragma once
// The small colour programs of the overlays: a position and one colour uniform, or a position and a
// colour per vertex.
#include <GLES3/gl3.h>

#include <cstddef>

namespace tessaro::audio_engine::video::bc {

class RendererHost;

// aPos (vec3) and u_color (vec4).
GLuint uniformColorProgram(RendererHost& host);
// aPos (vec3) and aColor (vec4).
GLuint vertexColorProgram(RendererHost& host);
// Uploads the floats into the buffer and points the attribute at them.
void bindFloats(RendererHost& host, GLuint buffer, GLint location, GLint components, const float* data,
                std::size_t count);

}  // namespace tessaro::audio_engine::video::bc
