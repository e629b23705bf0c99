#pragma once
#include <stdexcept>

namespace tessaro::audio_engine::codec {

// Thrown by a job whose cancellation flag was set.
class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("cancelled") {}
};

}  // namespace tessaro::audio_engine::codec
