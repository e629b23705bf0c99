#pragma once
// Offsets and sizes of the pixel transfers, copies and buffer updates, checked before GL is handed
// them, with the error WebGL gives. Drivers add an offset to its size, and multiply rows out, in
// 32 bits: a sum or product that wraps passes their own bounds checks and moves pixels or bytes far
// outside the framebuffer, texture, buffer or array. They also size tables by a texture's size
// before checking it against their limits. What stays in range is left to GL, which refuses what
// reaches past a texture or buffer and clips what reaches past the framebuffer.
#include <cstdint>

#include "engine/video/gl/context/gl_functions.h"

namespace tessaro::audio_engine::video::js {

// A region from (x, y) of width by height pixels: refused when x + width or y + height is no GLint.
GLenum checkRegion(GLint x, GLint y, GLsizei width, GLsizei height);
// A range of a buffer: refused when offset + size is no GLintptr, the type drivers add them in.
GLenum checkBufferRange(GLintptr offset, GLsizeiptr size);
// The two rectangles of a blit (x0, y0, x1, y1 each): refused when a width or height is no GLint.
GLenum checkBlitRectangles(GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0, GLint dstY0,
                           GLint dstX1, GLint dstY1);
// The bytes that pixels span from their start, under the pack or unpack state: refused past the
// largest GLint, since drivers lay rows and images out with 32-bit products and a wrapped one moves
// pixels to or from far outside the array or pixel buffer.
GLenum checkImageBytes(std::uint64_t bytes);
// A texture image against the context's largest for its target at that level; `volume` for the
// targets of glTexImage3D. Unknown targets and negative levels or sizes are left to GL.
GLenum checkTextureSize(const GlFunctions& gl, bool volume, GLenum target, GLint level, GLsizei width,
                        GLsizei height, GLsizei depth);

}  // namespace tessaro::audio_engine::video::js
