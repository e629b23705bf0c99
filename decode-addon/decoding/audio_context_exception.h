#pragma once
#include <stdexcept>
#include <string>

// The failure of opening an audio input or setting up its converter.
class AudioContextException : public std::runtime_error {
 public:
  explicit AudioContextException(const std::string& message) : std::runtime_error(message) {}
  explicit AudioContextException(const char* message) : std::runtime_error(message) {}
};
