#pragma once
// What a draw reads from its buffers, checked before GL is asked to draw on a context that does not
// check it itself: GL would read past a buffer's end, or read an attribute without a buffer as a
// memory address. The rules are WebGL's: the indices must lie inside the element array buffer, and
// every vertex and instance the draw reaches must lie inside the buffer of each enabled attribute
// the current program reads; an enabled attribute without a buffer refuses every draw.
#include <cstdint>

#include "engine/video/gl/context/gl_functions.h"

namespace tessaro::audio_engine::video::js {

// GL_NO_ERROR when the draw stays inside its buffers, or what it is refused with. Counts and
// arguments that GL refuses by itself are left to GL.
GLenum checkArraysDraw(const GlFunctions& gl, GLint first, GLsizei count, GLsizei instances);
GLenum checkElementsDraw(const GlFunctions& gl, GLsizei count, GLenum type, std::int64_t offset);

}  // namespace tessaro::audio_engine::video::js
