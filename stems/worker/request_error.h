#pragma once
// A protocol failure on its way to the error reply: its code and its message.
#include <stdexcept>
#include <string>

namespace tessaro::stems_worker {

class RequestError : public std::runtime_error {
 public:
  RequestError(std::string code, const std::string& message) : std::runtime_error(message), code_(std::move(code)) {}
  const std::string& code() const noexcept { return code_; }

 private:
  std::string code_;
};

}  // namespace tessaro::stems_worker
