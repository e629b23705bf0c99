#pragma once
// What the overlay layers and the compositor share besides their GL objects: the state every
// layer leaves behind, row scissoring, named program building, width-relative sizes and the
// hash-based random numbers of the transitions.
#include <array>
#include <string>
#include <string_view>

#include "engine/video/gl/context/gl_functions.h"

namespace tessaro::audio_engine::video {

// The full-screen pass of the overlay shaders: a_corner at attribute 0 covers the whole target.
inline constexpr const char* kFullScreenVertexShader =
    "#version 300 es\n"
    "layout(location = 0) in vec2 a_corner;\n"
    "void main() { gl_Position = vec4(a_corner * 2.0 - 1.0, 0.0, 1.0); }\n";

// Blending and scissoring off, program 0, vertex array 0, texture unit 0 active with texture 0:
// how every overlay layer, the compositor and the Lucid and element layers leave the GL.
void resetGlState(const GlFunctions& gl);

// Scissors canvas rows [first, end) (counted from the top) of a canvas of the size, clamped into
// it; end at or above first scissors no rows.
void scissorRows(const GlFunctions& gl, int width, int height, int first, int end);

// linkProgram with "aPos" at attribute 0; program is 0 on failure and error becomes
// name + ": " + the compile or link text.
bool makeProgram(const GlFunctions& gl, std::string_view vertex, std::string_view fragment, std::string_view name,
                 GLuint& program, std::string& error);

// Sizes are given for a canvas 960 pixels wide.
inline double scaleForWidth(double size, double width) { return size * (width / 960); }

// The first two mulberry32 values from a state hashed from (a, b).
std::array<double, 2> randomPair(double a, double b);

}  // namespace tessaro::audio_engine::video
