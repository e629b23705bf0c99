#pragma once
#include <stdexcept>
#include <string>

namespace tessaro::audio_engine::model {

// Records that cannot be taken, or a project that cannot be built from them.
class InvalidRecords : public std::invalid_argument {
public:
  explicit InvalidRecords(const std::string& message) : std::invalid_argument(message) {}
};

}  // namespace tessaro::audio_engine::model
