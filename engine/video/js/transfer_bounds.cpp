/*
 * Each check answers GL_NO_ERROR or GL_INVALID_VALUE and makes no GL error itself, so the caller
 * can ask before the GL call. Sums and differences go through one overflow test, byte counts
 * through a plain comparison. Only checkTextureSize queries the context, which must therefore be
 * current.
 */
#include "engine/video/js/transfer_bounds.h"

#include <cstdint>
#include <limits>

namespace tessaro::audio_engine::video::js {
namespace {

// Whether a + b, taken exactly, is a Sum: what a driver is left with when it adds them as Sums.
template <typename Sum, typename A, typename B>
bool sumIs(A a, B b) {
  Sum sum;
  // The builtin adds as if with unlimited width, whatever the types of a and b: x = 2147483647 and
  // width = 1 make 2^31, which is no GLint, so this is false.
  return !__builtin_add_overflow(a, b, &sum);
}

GLenum refusedUnless(bool fits) { return fits ? GL_NO_ERROR : GL_INVALID_VALUE; }

GLint queried(const GlFunctions& gl, GLenum name) {
  GLint value = 0;
  gl.glGetIntegerv(name, &value);
  return value;
}

}  // namespace

GLenum checkRegion(GLint x, GLint y, GLsizei width, GLsizei height) {
  return refusedUnless(sumIs<GLint>(x, width) && sumIs<GLint>(y, height));
}

GLenum checkBufferRange(GLintptr offset, GLsizeiptr size) { return refusedUnless(sumIs<GLintptr>(offset, size)); }

GLenum checkBlitRectangles(GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0, GLint dstY0,
                           GLint dstX1, GLint dstY1) {
  // The start is widened before it is negated, since -(-2^31) has no 32-bit value: from -2^31 to 0
  // is a side of 2^31 and is refused.
  const auto sideFits = [](GLint from, GLint to) { return sumIs<GLint>(to, -std::int64_t{from}); };
  return refusedUnless(sideFits(srcX0, srcX1) && sideFits(srcY0, srcY1) && sideFits(dstX0, dstX1) &&
                       sideFits(dstY0, dstY1));
}

GLenum checkImageBytes(std::uint64_t bytes) {
  return refusedUnless(bytes <= static_cast<std::uint64_t>(std::numeric_limits<GLint>::max()));
}

GLenum checkTextureSize(const GlFunctions& gl, bool volume, GLenum target, GLint level, GLsizei width,
                        GLsizei height, GLsizei depth) {
  GLenum sideLimit = 0;
  GLenum depthLimit = 0;
  if (!volume && target == GL_TEXTURE_2D) sideLimit = GL_MAX_TEXTURE_SIZE;
  if (!volume && target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z) {
    sideLimit = GL_MAX_CUBE_MAP_TEXTURE_SIZE;
  }
  if (volume && target == GL_TEXTURE_3D) sideLimit = depthLimit = GL_MAX_3D_TEXTURE_SIZE;
  if (volume && target == GL_TEXTURE_2D_ARRAY) {
    sideLimit = GL_MAX_TEXTURE_SIZE;
    depthLimit = GL_MAX_ARRAY_TEXTURE_LAYERS;
  }
  if (sideLimit == 0 || level < 0) return GL_NO_ERROR;
  // Each level halves the largest side; the layers of an array are not halved.
  const auto halved = [&](GLenum limit) {
    const GLint most = queried(gl, limit);
    // A shift by 32 or more is undefined for a 32-bit value, hence the cut-off. With a limit of
    // 16384, level 3 allows 2048 and level 15 allows 0.
    return level >= 31 ? 0 : most >> level;
  };
  const GLint side = halved(sideLimit);
  // Equal limits mark a 3D texture, whose depth is halved with its sides; an array's layers keep
  // their whole limit, and 2D and cube faces have a depth of 1.
  const GLint deepest = depthLimit == 0 ? 1 : depthLimit == sideLimit ? side : queried(gl, depthLimit);
  return refusedUnless(width <= side && height <= side && depth <= deepest);
}

}  // namespace tessaro::audio_engine::video::js
