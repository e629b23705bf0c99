#pragma once
#include <stdexcept>

namespace tessaro::audio_engine::core {

// Thrown by a job whose cancellation flag was set; callers tell a cancelled job from a failed one by it.
class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("cancelled") {}
};

}  // namespace tessaro::audio_engine::core
