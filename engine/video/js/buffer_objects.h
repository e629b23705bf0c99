#pragma once
// The buffer objects that the binding's calls bind, size and point attributes at, for the draw
// checks: GL reports an attribute's buffer only by name, and a buffer deleted while a vertex array
// not bound here (or another context of the share group) still holds it lives on under no name,
// while a new buffer may take the name. So each attribute keeps the record of the object it was
// given, which outlives the name as the object does, and each binding point of each context the
// record of what it holds, through which glBufferData resizes that object and no other.
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "engine/video/gl/context/gl_functions.h"

namespace tessaro::audio_engine::video::js {

// The size GL gives the buffer bound to `target`; 0 where none is bound or GL says none.
std::uint64_t boundBufferSize(const GlFunctions& gl, GLenum target);

class BufferObjects {
 public:
  struct Object {
    std::uint64_t size = 0;  // as GL last reported it
  };

  // The calling thread's, as the binding's contexts and all that share objects with them are
  // current only on the JavaScript thread that made them. Contexts are told apart by their EGL
  // handle, share groups by a context of the group.
  static BufferObjects& ofThisThread();

  // A context is made; a context that never joined is a group of its own.
  void join(const void* context, const void* group);
  // The context is destroyed.
  void forget(const void* context);

  // GL took glBindBuffer (target, name) on the context, whose vertex array `array` is bound.
  void bind(const GlFunctions& gl, const void* context, GLuint array, GLenum target, GLuint name);
  // glBufferData on the target: the object bound there has the size GL now reports of it.
  void resize(const GlFunctions& gl, const void* context, GLuint array, GLenum target);
  // glDeleteBuffers of the name on the context: GL unbinds the object from the context's binding
  // points and from the vertex array bound there, and frees the name.
  void remove(const void* context, GLuint array, GLuint name);
  // GL took glVertexAttribPointer: the attribute reads the object bound to GL_ARRAY_BUFFER.
  void point(const void* context, GLuint array, GLuint attribute);
  // The vertex array object is deleted.
  void forgetArray(const void* context, GLuint array);

  // The object the attribute of the vertex array was last pointed at, or null when none is known.
  const Object* pointedAt(const void* context, GLuint array, GLuint attribute) const;

 private:
  using Held = std::shared_ptr<Object>;
  // A binding point: the target, and for GL_ELEMENT_ARRAY_BUFFER, which a vertex array holds, the
  // vertex array.
  using Point = std::pair<GLenum, GLuint>;
  struct Context {
    const void* group;
    std::map<Point, Held> points;
    std::map<std::pair<GLuint, GLuint>, Held> attributes;  // by vertex array and attribute
  };

  Context& record(const void* context);
  static Point pointOf(GLenum target, GLuint array);

  std::map<const void*, Context> contexts_;
  std::map<const void*, std::map<GLuint, Held>> named_;  // each group's live objects by name
};

}  // namespace tessaro::audio_engine::video::js
