#pragma once
#include <cstdint>
#include <functional>

namespace tessaro::audio_engine::stretch {

struct PoolOptions {
  // How long abandon waits for a conversation that is still inside a request.
  std::int64_t abandonGraceMs = 1000;
  // Called on the conversation's thread just before each request is handled.
  std::function<void()> onRequest;
  // 0: every conversation runs on a thread of its own; n > 0: all conversations share at most n
  // executor threads, one event per turn.
  std::int32_t executorThreads = 0;
};

}  // namespace tessaro::audio_engine::stretch
