#include "engine/video/js/draw_bounds.h"

#include <GLES3/gl31.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace tessaro::audio_engine::video::js {
namespace {

// Attribute locations are tracked as bits of one 64-bit mask.
constexpr GLint kMostAttributes = 64;

// The bytes of one attribute element, or 0 for a type that GL refuses.
std::uint64_t elementBytes(GLenum type, GLint size) {
  const auto components = static_cast<std::uint64_t>(std::max(size, 0));
  switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
      return components;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT:
      return 2 * components;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
    case GL_FIXED:
      return 4 * components;
    case GL_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
      return 4;
    default:
      return 0;
  }
}

// How many attribute locations a vertex input of the type takes.
GLint locationsOf(GLenum type) {
  switch (type) {
    case GL_FLOAT_MAT2:
    case GL_FLOAT_MAT2x3:
    case GL_FLOAT_MAT2x4:
      return 2;
    case GL_FLOAT_MAT3:
    case GL_FLOAT_MAT3x2:
    case GL_FLOAT_MAT3x4:
      return 3;
    case GL_FLOAT_MAT4:
    case GL_FLOAT_MAT4x2:
    case GL_FLOAT_MAT4x3:
      return 4;
    default:
      return 1;
  }
}

// Whether `count` elements of `element` bytes, `step` bytes apart from `offset` on, lie inside
// `size` bytes. The last element counts only its own bytes, not a whole step.
bool fitsInside(std::uint64_t size, std::uint64_t offset, std::uint64_t element, std::uint64_t step,
                std::uint64_t count) {
  if (count == 0) return true;
  if (offset > size || element > size - offset) return false;
  return step == 0 || count - 1 <= (size - offset - element) / step;
}

// The stride GL steps by: the one the attribute was given, when what GL reports of it (which may
// keep only its low 16 bits) agrees, and otherwise GL's own, exact below 2^15 since only a call
// that GL refused leaves them apart. None when GL reports a stride that no call here gave.
std::optional<std::uint64_t> strideOf(GLint reported, std::optional<GLint> given) {
  const bool agrees = given && *given >= 0 &&
                      (*given == reported || static_cast<std::int16_t>(*given) == reported ||
                       static_cast<std::uint16_t>(*given) == reported);
  if (agrees) return static_cast<std::uint64_t>(*given);
  if (reported < 0) return std::nullopt;
  return static_cast<std::uint64_t>(reported);
}

GLenum checkAttributes(const GlFunctions& gl, const KnownDrawState& known, std::uint64_t vertices,
                       std::uint64_t instances) {
  GLint most = 0;
  gl.glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &most);
  GLint array = 0;
  gl.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &array);
  for (GLint index = 0; index < std::min(most, kMostAttributes); ++index) {
    const auto attribute = static_cast<GLuint>(index);
    const auto state = [&](GLenum name) {
      GLint value = 0;
      gl.glGetVertexAttribiv(attribute, name, &value);
      return value;
    };
    if (state(GL_VERTEX_ATTRIB_ARRAY_ENABLED) == 0) continue;
    const GLint buffer = state(GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING);
    if (buffer == 0) return GL_INVALID_OPERATION;
    if ((known.reads >> index & 1) == 0) continue;
    const std::uint64_t element =
        elementBytes(static_cast<GLenum>(state(GL_VERTEX_ATTRIB_ARRAY_TYPE)), state(GL_VERTEX_ATTRIB_ARRAY_SIZE));
    const std::optional<GLint> given =
        known.strides != nullptr ? known.strides->given(known.context, static_cast<GLuint>(array), attribute)
                                 : std::nullopt;
    const std::optional<std::uint64_t> stride = strideOf(state(GL_VERTEX_ATTRIB_ARRAY_STRIDE), given);
    if (!stride) return GL_INVALID_OPERATION;
    const GLint divisor = state(GL_VERTEX_ATTRIB_ARRAY_DIVISOR);
    void* pointer = nullptr;
    gl.glGetVertexAttribPointerv(attribute, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    const std::uint64_t reads =
        divisor > 0 ? (instances + static_cast<std::uint64_t>(divisor) - 1) / static_cast<std::uint64_t>(divisor)
                    : vertices;
    const std::uint64_t step = *stride > 0 ? *stride : element;
    // The object the attribute was given, which its name may no longer reach.
    const BufferObjects::Object* object =
        known.buffers != nullptr ? known.buffers->pointedAt(known.context, static_cast<GLuint>(array), attribute)
                                 : nullptr;
    if (object == nullptr ||
        !fitsInside(object->size, reinterpret_cast<std::uintptr_t>(pointer), element, step, reads)) {
      return GL_INVALID_OPERATION;
    }
  }
  return GL_NO_ERROR;
}

// One more than the largest index, the restart index left out while restarts are on.
template <typename Index>
std::uint64_t verticesOf(const void* indices, std::uint64_t count, bool restarts) {
  const auto* bytes = static_cast<const unsigned char*>(indices);
  std::uint64_t vertices = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    Index index;
    std::memcpy(&index, bytes + i * sizeof(Index), sizeof(Index));
    if (restarts && index == static_cast<Index>(~Index{0})) continue;
    vertices = std::max<std::uint64_t>(vertices, std::uint64_t{index} + 1);
  }
  return vertices;
}

}  // namespace

std::uint64_t attributesReadBy(const GlFunctions& gl, GLuint program) {
  if (program == 0) return 0;
  GLint active = 0;
  GLint longest = 0;
  gl.glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &active);
  gl.glGetProgramiv(program, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &longest);
  std::string name(static_cast<std::size_t>(std::max(longest, 1)), '\0');
  std::uint64_t locations = 0;
  for (GLint i = 0; i < active; ++i) {
    GLsizei length = 0;
    GLint size = 0;
    GLenum type = 0;
    gl.glGetActiveAttrib(program, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), &length, &size, &type,
                         name.data());
    name[static_cast<std::size_t>(std::clamp<GLsizei>(length, 0, static_cast<GLsizei>(name.size()) - 1))] = '\0';
    const GLint location = gl.glGetAttribLocation(program, name.c_str());
    if (location < 0) continue;  // a built-in input such as gl_VertexID reads no buffer
    const GLint end = std::min(location + locationsOf(type) * std::max(size, 1), kMostAttributes);
    for (GLint slot = location; slot < end; ++slot) locations |= std::uint64_t{1} << slot;
  }
  return locations;
}

GLenum checkArraysDraw(const GlFunctions& gl, const KnownDrawState& known, GLint first, GLsizei count,
                       GLsizei instances) {
  if (first < 0) return GL_INVALID_VALUE;
  if (count <= 0 || instances <= 0) return GL_NO_ERROR;
  return checkAttributes(gl, known, static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(count),
                         static_cast<std::uint64_t>(instances));
}

GLenum checkElementsDraw(const GlFunctions& gl, const KnownDrawState& known, GLsizei count, GLenum type,
                         std::int64_t offset) {
  if (offset < 0) return GL_INVALID_VALUE;
  if (count <= 0) return GL_NO_ERROR;
  std::uint64_t indexBytes = 0;
  if (type == GL_UNSIGNED_BYTE) indexBytes = 1;
  if (type == GL_UNSIGNED_SHORT) indexBytes = 2;
  if (type == GL_UNSIGNED_INT) indexBytes = 4;
  if (indexBytes == 0) return GL_NO_ERROR;
  GLint buffer = 0;
  gl.glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &buffer);
  if (buffer == 0) return GL_INVALID_OPERATION;
  const auto start = static_cast<std::uint64_t>(offset);
  const auto indices = static_cast<std::uint64_t>(count);
  if (!fitsInside(boundBufferSize(gl, GL_ELEMENT_ARRAY_BUFFER), start, indexBytes, indexBytes, indices)) {
    return GL_INVALID_OPERATION;
  }
  // The vertices the draw reaches are those its indices name.
  const void* mapped = gl.glMapBufferRange(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(start),
                                           static_cast<GLsizeiptr>(indices * indexBytes), GL_MAP_READ_BIT);
  if (mapped == nullptr) return GL_INVALID_OPERATION;
  GLint restarts = 0;
  gl.glGetIntegerv(GL_PRIMITIVE_RESTART_FIXED_INDEX, &restarts);
  std::uint64_t vertices = 0;
  if (indexBytes == 1) vertices = verticesOf<std::uint8_t>(mapped, indices, restarts != 0);
  if (indexBytes == 2) vertices = verticesOf<std::uint16_t>(mapped, indices, restarts != 0);
  if (indexBytes == 4) vertices = verticesOf<std::uint32_t>(mapped, indices, restarts != 0);
  gl.glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
  return checkAttributes(gl, known, vertices, 1);
}

GLenum checkAttributeStride(const GlFunctions& gl, GLint stride) {
  if (stride < 0) return GL_INVALID_VALUE;
  GLint major = 0;
  GLint minor = 0;
  gl.glGetIntegerv(GL_MAJOR_VERSION, &major);
  gl.glGetIntegerv(GL_MINOR_VERSION, &minor);
  // Asked only where it exists: a query GL ES 3.0 does not know would leave an error of ours.
  if (major < 3 || (major == 3 && minor < 1)) return GL_NO_ERROR;
  GLint most = 0;
  gl.glGetIntegerv(GL_MAX_VERTEX_ATTRIB_STRIDE, &most);
  return stride > most ? GL_INVALID_VALUE : GL_NO_ERROR;
}

}  // namespace tessaro::audio_engine::video::js
