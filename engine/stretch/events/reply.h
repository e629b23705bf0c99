#pragma once
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::stretch {

// An answer of a conversation as the feed receives it.
struct Reply {
  // 0 the answer to a set-up, 1 audio or a request's end marker, 2 a request that could not be
  // served.
  std::uint32_t kind = 0;
  std::int32_t conversationId = 0;
  std::uint32_t tag1 = 0;
  std::uint32_t sequence = 0;
  std::int32_t beat = 0;
  // The end marker of a request.
  bool done = false;
  std::int32_t outputOffset = 0;
  float speed = 0.0f;
  std::int32_t latency = 0;
  std::int32_t startDelay = 0;
  std::int32_t frames = 0;
  std::vector<float> left, right;
};

}  // namespace tessaro::audio_engine::stretch
