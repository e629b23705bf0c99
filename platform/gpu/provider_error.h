#pragma once
// ONNX Runtime refused to append an execution provider: its message and its OrtErrorCode value.
#include <stdexcept>
#include <string>

namespace tessaro::platform::gpu {

class ProviderError : public std::runtime_error {
 public:
  ProviderError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace tessaro::platform::gpu
