/*
 * Remembers attribute strides in one ordered map per thread, so that all entries of a vertex array
 * or of a whole context lie side by side and can be erased as one range.
 */
#include "engine/video/js/attribute_strides.h"

#include <limits>

namespace tessaro::audio_engine::video::js {
namespace {

constexpr GLuint kLastName = std::numeric_limits<GLuint>::max();

}  // namespace

AttributeStrides& AttributeStrides::ofThisThread() {
  thread_local AttributeStrides strides;
  return strides;
}

void AttributeStrides::give(const void* context, GLuint array, GLuint attribute, GLint stride) {
  strides_[{context, array, attribute}] = stride;
}

std::optional<GLint> AttributeStrides::given(const void* context, GLuint array, GLuint attribute) const {
  const auto known = strides_.find({context, array, attribute});
  if (known == strides_.end()) return std::nullopt;
  return known->second;
}

void AttributeStrides::forgetArray(const void* context, GLuint array) {
  eraseFrom({context, array, 0}, {context, array, kLastName});
}

void AttributeStrides::forget(const void* context) { eraseFrom({context, 0, 0}, {context, kLastName, kLastName}); }

void AttributeStrides::eraseFrom(const Key& first, const Key& last) {
  // Both ends are included. Keys sort by context, then array, then attribute, so {c, 5, 0} to {c,
  // 5, kLastName} covers array 5 only.
  strides_.erase(strides_.lower_bound(first), strides_.upper_bound(last));
}

}  // namespace tessaro::audio_engine::video::js
