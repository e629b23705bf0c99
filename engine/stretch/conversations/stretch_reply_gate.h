#pragma once
#include <mutex>

namespace tessaro::audio_engine::stretch {

// Shared by a conversation's worker and its handler's callbacks: answers and warnings pass only
// while it is open, under its mutex, so closing it also waits for an answer in flight.
struct StretchReplyGate {
  std::mutex mutex;
  bool open = true;
};

}  // namespace tessaro::audio_engine::stretch
