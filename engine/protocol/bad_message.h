#pragma once
// The one exception of the message protocol: a posted text that does not parse or validate. Its
// text is the whole diagnostic, ready to be sent back in a "badMessage" error event.
#include <stdexcept>

namespace tessaro::audio_engine::host {

class BadMessage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace tessaro::audio_engine::host
