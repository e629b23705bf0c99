/*
 * Refuses textures by default; a sink that takes them must override this.
 */
#include "engine/video/export/sinks/frame_sink.h"

namespace tessaro::audio_engine::video {

bool FrameSink::attachD3d11Device(D3d11Attachment&, std::string& error) {
  error = "the sink takes frames in memory";
  return false;
}

}  // namespace tessaro::audio_engine::video
