#pragma once
#include <system_error>

namespace tessaro::files {

// The step at which a complete temporary file could not be put in its target's place.
enum class PlacementStep {
  flush,  // its data could not be flushed to the device; nothing moved
  move,   // it could not be moved onto the target, which is as it was
};

class PlacementError : public std::system_error {
 public:
  PlacementError(PlacementStep step, std::error_code code) : std::system_error(code), step_(step) {}

  PlacementStep step() const noexcept { return step_; }

 private:
  PlacementStep step_;
};

}  // namespace tessaro::files
