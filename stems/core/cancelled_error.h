#pragma once
// Ends a separation whose cancel flag was set; its text is always "Cancelled".
#include <stdexcept>

namespace tessaro::core {

class CancelledError : public std::runtime_error {
 public:
  CancelledError() : std::runtime_error("Cancelled") {}
};

}  // namespace tessaro::core
