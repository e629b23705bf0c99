#pragma once
#include <stdexcept>
#include <string>

// Why track bytes could not be opened for decoding; the message is one of AudioBase's fixed texts.
class AudioContextException : public std::runtime_error {
 public:
  explicit AudioContextException(const std::string& message) : std::runtime_error(message) {}
};
