/*
 * Mirrors GL's buffer bindings in shared records, so that a draw check can learn the size of the
 * buffer behind an attribute. Binding finds or makes the record under the group's name and puts it
 * at a binding point; pointing an attribute copies it from the GL_ARRAY_BUFFER point. All holders
 * share one record, so a resize through one binding point is seen by all of them. A record lasts
 * as long as something still holds it.
 */
#include "engine/video/js/buffer_objects.h"

#include <GLES3/gl3.h>

#include <algorithm>

namespace tessaro::audio_engine::video::js {
std::uint64_t boundBufferSize(const GlFunctions& gl, GLenum target) {
  GLint64 size = 0;
  gl.glGetBufferParameteri64v(target, GL_BUFFER_SIZE, &size);
  return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

BufferObjects& BufferObjects::ofThisThread() {
  thread_local BufferObjects objects;
  return objects;
}

void BufferObjects::join(const void* context, const void* group) {
  // A context handle may be used again, so what an earlier context left under it is dropped first.
  forget(context);
  contexts_.insert_or_assign(context, Context{group, {}, {}});
}

void BufferObjects::forget(const void* context) {
  const auto known = contexts_.find(context);
  if (known == contexts_.end()) return;
  const void* group = known->second.group;
  contexts_.erase(known);
  // Names belong to the group and go with its last context. The group pointer is only compared,
  // never followed, so it may name a context that is already gone.
  const bool groupLives = std::any_of(contexts_.begin(), contexts_.end(),
                                      [&](const auto& entry) { return entry.second.group == group; });
  if (!groupLives) named_.erase(group);
}

void BufferObjects::bind(const GlFunctions& gl, const void* context, GLuint array, GLenum target, GLuint name) {
  Context& binding = record(context);
  const Point point = pointOf(target, array);
  if (name == 0) {
    binding.points.erase(point);
    return;
  }
  // A name that no live object of the group has is one GL has just made an object for.
  Held& named = named_[binding.group][name];
  if (!named) named = std::make_shared<Object>();
  named->size = boundBufferSize(gl, target);
  binding.points[point] = named;
}

void BufferObjects::resize(const GlFunctions& gl, const void* context, GLuint array, GLenum target) {
  Context& binding = record(context);
  const auto bound = binding.points.find(pointOf(target, array));
  if (bound != binding.points.end()) bound->second->size = boundBufferSize(gl, target);
}

void BufferObjects::remove(const void* context, GLuint array, GLuint name) {
  Context& binding = record(context);
  std::map<GLuint, Held>& named = named_[binding.group];
  const auto live = named.find(name);
  if (live == named.end()) return;
  // This copy keeps the record alive after its name is erased, so the bindings below can be
  // matched by object; the name could soon belong to another buffer.
  const Held object = live->second;
  named.erase(live);
  std::erase_if(binding.points, [&](const auto& entry) {
    // The element buffer of another vertex array stays. If arrays 1 and 2 both hold the buffer and
    // 1 is bound, only the binding of 1 goes.
    const bool here = entry.first.first != GL_ELEMENT_ARRAY_BUFFER || entry.first.second == array;
    return here && entry.second == object;
  });
  std::erase_if(binding.attributes,
                [&](const auto& entry) { return entry.first.first == array && entry.second == object; });
}

void BufferObjects::point(const void* context, GLuint array, GLuint attribute) {
  Context& binding = record(context);
  const auto bound = binding.points.find(pointOf(GL_ARRAY_BUFFER, array));
  if (bound == binding.points.end()) {
    // With no buffer bound, a record from an earlier call must not stay, or the attribute would be
    // checked against a buffer it no longer reads.
    binding.attributes.erase({array, attribute});
  } else {
    binding.attributes[{array, attribute}] = bound->second;
  }
}

void BufferObjects::forgetArray(const void* context, GLuint array) {
  Context& binding = record(context);
  binding.points.erase(pointOf(GL_ELEMENT_ARRAY_BUFFER, array));
  std::erase_if(binding.attributes, [&](const auto& entry) { return entry.first.first == array; });
}

const BufferObjects::Object* BufferObjects::pointedAt(const void* context, GLuint array, GLuint attribute) const {
  const auto binding = contexts_.find(context);
  if (binding == contexts_.end()) return nullptr;
  const auto known = binding->second.attributes.find({array, attribute});
  return known != binding->second.attributes.end() ? known->second.get() : nullptr;
}

BufferObjects::Context& BufferObjects::record(const void* context) {
  // A context already known keeps its record; an unknown one is entered as its own group.
  return contexts_.try_emplace(context, Context{context, {}, {}}).first->second;
}

BufferObjects::Point BufferObjects::pointOf(GLenum target, GLuint array) {
  // Other targets belong to the context, so array 0 stands in their key and they are found
  // whichever array is bound.
  return {target, target == GL_ELEMENT_ARRAY_BUFFER ? array : 0};
}

}  // namespace tessaro::audio_engine::video::js
