/*
 * Names a request's kind through a switch in which login has no case of its own, so it shares the
 * default with unknown numbers.
 */
#include "engine/streaming/bridge/bridge_request.h"

namespace tessaro::audio_engine::streaming {

const char* BridgeRequest::kindName(std::int32_t kind) noexcept {
  switch (kind) {
    case open: return "open";
    case read: return "read";
    case release: return "release";
    case position: return "position";
    case previewOpen: return "previewOpen";
    case previewRead: return "previewRead";
    default: return "login";
  }
}

}  // namespace tessaro::audio_engine::streaming
