#pragma once
#include <chrono>

namespace tso::harmonize {

// Every deadline of the engine is a steady-clock reading in milliseconds.
inline double monotonicNowMs() {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<double>(nanoseconds.count()) / 1000000.0;
}

}  // namespace tso::harmonize
