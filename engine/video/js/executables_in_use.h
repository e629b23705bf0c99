#pragma once
// What the executable in use of each context reads, for the draw checks. When a relink of the
// current program fails, GL keeps the program's old executable in use, while every query of the
// program then answers for the failed link, which reads nothing; so the attribute locations of the
// executable in use are kept from before such a link until another executable takes its place.
#include <cstdint>
#include <vector>

#include "engine/video/gl/context/gl_functions.h"

namespace tessaro::audio_engine::video::js {

class ExecutablesInUse {
 public:
  // The calling thread's: a context is current on one thread at a time, and the binding's contexts
  // only on the JavaScript thread that made them. Contexts are told apart by their EGL handle.
  static ExecutablesInUse& ofThisThread();

  // glLinkProgram and glUseProgram on the context that is current, with what they change here.
  void link(const GlFunctions& gl, const void* context, GLuint program);
  void use(const GlFunctions& gl, const void* context, GLuint program);
  // The attribute locations, one bit each, that the executable in use on the context reads.
  std::uint64_t reads(const GlFunctions& gl, const void* context) const;
  // The context is destroyed.
  void forget(const void* context);

 private:
  struct Kept {
    const void* context;
    GLuint program;
    std::uint64_t reads;
  };

  std::vector<Kept> kept_;
};

}  // namespace tessaro::audio_engine::video::js
