#include "engine/video/js/executables_in_use.h"

#include <algorithm>

#include "engine/video/js/draw_bounds.h"

namespace tessaro::audio_engine::video::js {
namespace {

GLuint currentProgram(const GlFunctions& gl) {
  GLint current = 0;
  gl.glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  return static_cast<GLuint>(current);
}

}  // namespace

ExecutablesInUse& ExecutablesInUse::ofThisThread() {
  thread_local ExecutablesInUse executables;
  return executables;
}

void ExecutablesInUse::link(const GlFunctions& gl, const void* context, GLuint program) {
  const bool current = program != 0 && program == currentProgram(gl);
  const std::uint64_t before = current ? reads(gl, context) : 0;
  gl.glLinkProgram(program);
  if (!current) return;
  // A successful link installs its executable in place of the one in use; a failed one leaves that.
  forget(context);
  GLint linked = GL_FALSE;
  gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked == GL_FALSE) kept_.push_back({context, program, before});
}

void ExecutablesInUse::use(const GlFunctions& gl, const void* context, GLuint program) {
  gl.glUseProgram(program);
  // A program whose last link failed is refused and leaves the executable in use in place.
  const GLuint current = currentProgram(gl);
  std::erase_if(kept_, [&](const Kept& kept) { return kept.context == context && kept.program != current; });
}

std::uint64_t ExecutablesInUse::reads(const GlFunctions& gl, const void* context) const {
  const GLuint current = currentProgram(gl);
  const auto kept = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& entry) {
    return entry.context == context && entry.program == current;
  });
  return kept != kept_.end() ? kept->reads : attributesReadBy(gl, current);
}

void ExecutablesInUse::forget(const void* context) {
  std::erase_if(kept_, [&](const Kept& kept) { return kept.context == context; });
}

}  // namespace tessaro::audio_engine::video::js
