#pragma once
// Thrown by an engine operation this build's engine does not offer yet; the session answers the
// message that needed it with "unsupported".
#include <stdexcept>

namespace tessaro::audio_engine::host {

class NotImplemented : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tessaro::audio_engine::host
