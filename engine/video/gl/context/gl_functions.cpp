/*
 * Expands the header's entry-point list into one resolver call and one null check per member.
 */
#include "engine/video/gl/context/gl_functions.h"

namespace tessaro::audio_engine::video {

bool GlFunctions::load(Resolver resolver, void* argument, std::string& error) {
// The return is part of the expansion, so the first missing name leaves load at once, with that
// name already in error.
#define TSO_VIDEO_GL_LOAD(name, type)                                  \
  name = reinterpret_cast<type>(resolver(#name, argument));           \
  if (name == nullptr) {                                              \
    error = #name;                                                    \
    return false;                                                     \
  }
  TSO_VIDEO_GL_FUNCTIONS(TSO_VIDEO_GL_LOAD)
#undef TSO_VIDEO_GL_LOAD
  return true;
}

}  // namespace tessaro::audio_engine::video
