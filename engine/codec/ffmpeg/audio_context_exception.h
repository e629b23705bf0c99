#pragma once
#include <stdexcept>
#include <string>

namespace tessaro::audio_engine::codec {

// An input, its codec or a resampler could not be set up.
class AudioContextException : public std::runtime_error {
 public:
  explicit AudioContextException(const char* message) : std::runtime_error(message) {}
  explicit AudioContextException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tessaro::audio_engine::codec
