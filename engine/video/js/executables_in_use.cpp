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

bool lastLinkSucceeded(const GlFunctions& gl, GLuint program) {
  GLint linked = GL_FALSE;
  gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
  return linked != GL_FALSE;
}

}  // namespace

ExecutablesInUse& ExecutablesInUse::ofThisThread() {
  thread_local ExecutablesInUse executables;
  return executables;
}

void ExecutablesInUse::join(const void* context, const void* group) {
  forget(context);
  contexts_.push_back({context, group});
}

void ExecutablesInUse::link(const GlFunctions& gl, const void* context, GLuint program) {
  Context& linking = record(context);
  follow(linking, currentProgram(gl));
  const auto inUse = [&](const Context& other) {
    return other.group == linking.group && other.program == program && program != 0;
  };
  // Only a program in use somewhere is asked about: a query of a name that is no program would
  // leave a GL error of the binding's making.
  if (std::none_of(contexts_.begin(), contexts_.end(), inUse)) {
    gl.glLinkProgram(program);
    return;
  }
  const std::uint64_t before = attributesReadBy(gl, program);
  gl.glLinkProgram(program);
  const bool linked = lastLinkSucceeded(gl, program);
  for (Context& other : contexts_) {
    if (!inUse(other)) continue;
    // Only on the linking context does a successful link install its executable at once.
    if (&other == &linking && linked) {
      other.kept = 0;
    } else {
      other.kept |= before;
    }
  }
}

void ExecutablesInUse::use(const GlFunctions& gl, const void* context, GLuint program) {
  gl.glUseProgram(program);
  Context& user = record(context);
  const GLuint current = currentProgram(gl);
  // GL refuses a program whose last link failed and leaves the executable in use in place; taking
  // a program again installs its last link's executable.
  if (current == program && (program == 0 || lastLinkSucceeded(gl, program))) user.kept = 0;
  follow(user, current);
}

std::uint64_t ExecutablesInUse::reads(const GlFunctions& gl, const void* context) const {
  const GLuint current = currentProgram(gl);
  const Context* known = find(context);
  const std::uint64_t kept = known != nullptr && known->program == current ? known->kept : 0;
  return kept | attributesReadBy(gl, current);
}

void ExecutablesInUse::forget(const void* context) {
  std::erase_if(contexts_, [&](const Context& known) { return known.context == context; });
}

void ExecutablesInUse::follow(Context& known, GLuint current) {
  if (known.program == current) return;
  known.program = current;
  known.kept = 0;
}

ExecutablesInUse::Context& ExecutablesInUse::record(const void* context) {
  const auto known = std::find_if(contexts_.begin(), contexts_.end(),
                                  [&](const Context& entry) { return entry.context == context; });
  if (known != contexts_.end()) return *known;
  return contexts_.emplace_back(Context{context, context});
}

const ExecutablesInUse::Context* ExecutablesInUse::find(const void* context) const {
  const auto known = std::find_if(contexts_.begin(), contexts_.end(),
                                  [&](const Context& entry) { return entry.context == context; });
  return known != contexts_.end() ? &*known : nullptr;
}

}  // namespace tessaro::audio_engine::video::js
