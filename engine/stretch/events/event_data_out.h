#pragma once
// One answer of a stretch handler: the answer to a set-up, a chunk of stretched audio, a request's
// end marker, or the answer to a request that could not be served.
#include <cstdint>
#include <string>
#include <vector>

namespace tessaro::audio_engine::stretch {

inline constexpr const char* kInitializedAnswer = "initialized";
inline constexpr const char* kReplyAnswer = "audio-stretch-reply";
inline constexpr const char* kErrorAnswer = "audio-stretch-error";

struct EventDataOut {
  std::string name;
  std::int32_t conversationId = 0;
  std::uint32_t tag1 = 0;
  std::uint32_t sequence = 0;
  std::int32_t beat = 0;
  // 1 only in a request's end marker.
  std::int32_t done = 0;
  // Samples clamped to [-1, 1].
  std::vector<float> left, right;
  // Output frame of the chunk's first frame.
  std::int32_t outputOffset = 0;
  // Real-time factor of the last finished request.
  float speed = 0.0f;
  std::int32_t latency = 0;
  std::int32_t startDelay = 0;
  std::int32_t frames = 0;
};

}  // namespace tessaro::audio_engine::stretch
