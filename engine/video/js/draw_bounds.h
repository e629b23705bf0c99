#pragma once
// What a draw reads from its buffers, checked before GL is asked to draw on a context that does not
// check it itself: GL would read past a buffer's end, or read an attribute without a buffer as a
// memory address. The rules are WebGL's: the indices must lie inside the element array buffer, and
// every vertex and instance the draw reaches must lie inside the buffer of each enabled attribute
// the current program reads; an enabled attribute without a buffer refuses every draw.
#include <cstdint>

#include "engine/video/gl/context/gl_functions.h"
#include "engine/video/js/attribute_strides.h"
#include "engine/video/js/buffer_objects.h"

namespace tessaro::audio_engine::video::js {

// What the binding knows of the current context beyond what GL reports of it.
struct KnownDrawState {
  const void* context = nullptr;
  std::uint64_t reads = 0;  // the attribute locations that the executable in use reads
  const AttributeStrides* strides = nullptr;
  // The buffer object each attribute was pointed at: an attribute none is known of refuses the draw.
  const BufferObjects* buffers = nullptr;
};

// The attribute locations, one bit each, that the program's last link reads; none for 0 or a
// program whose last link failed.
std::uint64_t attributesReadBy(const GlFunctions& gl, GLuint program);

// GL_NO_ERROR when the draw stays inside its buffers, or what it is refused with. Counts and
// arguments that GL refuses by itself are left to GL; a negative first vertex, which GL ES may take
// as an offset before the buffer, is refused as WebGL refuses it.
GLenum checkArraysDraw(const GlFunctions& gl, const KnownDrawState& known, GLint first, GLsizei count,
                       GLsizei instances);
GLenum checkElementsDraw(const GlFunctions& gl, const KnownDrawState& known, GLsizei count, GLenum type,
                         std::int64_t offset);

// A stride for glVertexAttribPointer: refused with GL_INVALID_VALUE when negative or, on a context
// of GL ES 3.1 or later, past GL_MAX_VERTEX_ATTRIB_STRIDE, which drivers do not all enforce (GL ES
// 3.0 sets no largest stride).
GLenum checkAttributeStride(const GlFunctions& gl, GLint stride);

}  // namespace tessaro::audio_engine::video::js
