#pragma once
// What the executable in use of each context reads, for the draw checks. A relink does not always
// replace the executable that a context has in use: a failed one never does, while every query of
// the program then answers for the failed link, which reads nothing; and one made on another
// context of the share group reaches a context only once that context uses the program again. So
// the attribute locations of an executable that may still be in use are kept from before such a
// link until the context puts an executable in its place.
#include <cstdint>
#include <vector>

#include "engine/video/gl/context/gl_functions.h"

namespace tessaro::audio_engine::video::js {

class ExecutablesInUse {
 public:
  // The calling thread's: a context is current on one thread at a time, and the binding's contexts
  // only on the JavaScript thread that made them, as are all that share objects through an
  // export's handle. Contexts are told apart by their EGL handle, share groups by a context of the
  // group.
  static ExecutablesInUse& ofThisThread();

  // A context is made; a context that never joined is a group of its own.
  void join(const void* context, const void* group);
  // glLinkProgram and glUseProgram on the context that is current, with what they change here.
  void link(const GlFunctions& gl, const void* context, GLuint program);
  void use(const GlFunctions& gl, const void* context, GLuint program);
  // The attribute locations, one bit each, that the executable in use on the context may read.
  std::uint64_t reads(const GlFunctions& gl, const void* context) const;
  // The context is destroyed.
  void forget(const void* context);

 private:
  struct Context {
    const void* context;
    const void* group;
    GLuint program = 0;  // in use, as the context's last glUseProgram left it
    // What an executable of the program that the context may still have in use reads beyond what
    // the program's last link reads.
    std::uint64_t kept = 0;
  };

  Context& record(const void* context);
  // Another program is in use: nothing kept of the one before applies to it.
  static void follow(Context& known, GLuint current);
  const Context* find(const void* context) const;

  std::vector<Context> contexts_;
};

}  // namespace tessaro::audio_engine::video::js
