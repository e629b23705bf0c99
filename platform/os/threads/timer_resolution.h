#pragma once
// The system timer resolution request (timeBeginPeriod/timeEndPeriod). Linux timers and sleeps
// are high-resolution already, so holding one changes nothing; it exists so callers keep the
// scope where the finer resolution is needed.
#include <chrono>

namespace tessaro::platform::os {

class TimerResolution {
 public:
  explicit TimerResolution(std::chrono::milliseconds = std::chrono::milliseconds(1)) noexcept {}
  TimerResolution(const TimerResolution&) = delete;
  TimerResolution& operator=(const TimerResolution&) = delete;
};

}  // namespace tessaro::platform::os
