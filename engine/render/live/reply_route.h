#pragma once
// The holder of one live feed's reply handler. Its lock is held for the whole handler call, so a
// feed that clears its handler knows that no call is running once the clear returns; afterwards
// the route only absorbs late replies.
#include <functional>
#include <mutex>

#include "engine/stretch/events/reply.h"

namespace tessaro::audio_engine::render::detail {

struct ReplyRoute {
  std::mutex lock;
  // True: the feed took the reply; false: the feed does not own that conversation id (any more).
  std::function<bool(const stretch::Reply&)> handler;
};

}  // namespace tessaro::audio_engine::render::detail
