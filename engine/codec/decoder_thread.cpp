#include "engine/codec/decoder_thread.h"

#include "engine/core/signposts.h"
#include "platform/os/thread_identity.h"

namespace tessaro::audio_engine::codec {

void nameDecoderThread(const char* name) noexcept {
  try {
    platform::os::setCurrentThreadName(name);
  } catch (...) {
    // An unnamed thread decodes just the same.
  }
  core::setSignpostCategory(name);
}

}  // namespace tessaro::audio_engine::codec
