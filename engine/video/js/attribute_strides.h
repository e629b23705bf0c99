#pragma once
// The strides that glVertexAttribPointer was given, for the draw checks: GL may report a stride in
// as few as 16 bits, so one of 2^15 or more reads back negative or small and would pass for a
// tightly packed attribute, while GL steps through the buffer by the whole stride. Kept per
// context, vertex array object and attribute, as GL keeps the stride.
#include <map>
#include <optional>
#include <tuple>

#include "engine/video/gl/context/gl_functions.h"

namespace tessaro::audio_engine::video::js {

class AttributeStrides {
 public:
  // The calling thread's: the binding's contexts are current only on the JavaScript thread that
  // made them. Contexts are told apart by their EGL handle.
  static AttributeStrides& ofThisThread();

  // glVertexAttribPointer gave the attribute of the vertex array object this stride.
  void give(const void* context, GLuint array, GLuint attribute, GLint stride);
  // The stride the attribute was last given, or none.
  std::optional<GLint> given(const void* context, GLuint array, GLuint attribute) const;
  // The vertex array object is deleted: a new one of the same name starts with every stride 0.
  void forgetArray(const void* context, GLuint array);
  // The context is destroyed.
  void forget(const void* context);

 private:
  using Key = std::tuple<const void*, GLuint, GLuint>;
  void eraseFrom(const Key& first, const Key& last);

  std::map<Key, GLint> strides_;
};

}  // namespace tessaro::audio_engine::video::js
