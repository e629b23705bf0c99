#pragma once
// Offsets and sizes of the pixel transfers, copies and buffer updates, checked before GL is handed
// them, with the error WebGL gives: drivers add an offset to its size in the parameter's own type,
// and a sum that wraps passes their own bounds checks, so that they read or write far outside the
// framebuffer, texture or buffer; and they size tables by a texture's size before checking it
// against their limits. What stays in range is left to GL, which refuses what reaches past a
// texture or buffer and clips what reaches past the framebuffer.
#include "engine/video/gl/context/gl_functions.h"

namespace tessaro::audio_engine::video::js {

// A region from (x, y) of width by height pixels: refused when x + width or y + height is no GLint.
GLenum checkRegion(GLint x, GLint y, GLsizei width, GLsizei height);
// A range of a buffer: refused when offset + size is no GLintptr.
GLenum checkBufferRange(GLintptr offset, GLsizeiptr size);
// The two rectangles of a blit (x0, y0, x1, y1 each): refused when a width or height is no GLint.
GLenum checkBlitRectangles(GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0, GLint dstY0,
                           GLint dstX1, GLint dstY1);
// A texture image against the context's largest for its target at that level; `volume` for the
// targets of glTexImage3D. Unknown targets and negative levels or sizes are left to GL.
GLenum checkTextureSize(const GlFunctions& gl, bool volume, GLenum target, GLint level, GLsizei width,
                        GLsizei height, GLsizei depth);

}  // namespace tessaro::audio_engine::video::js
