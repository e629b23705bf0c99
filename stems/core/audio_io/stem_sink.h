#pragma once
// Where a separation puts its finished samples as it goes, so that it holds only the few segments
// it works on: within each source and channel the pieces arrive in frame order and every frame
// once. The separating thread writes.
#include <cstdint>

namespace tessaro::core {

class StemSink {
 public:
  virtual ~StemSink() = default;
  // `count` samples of `source` (in the model's output order), `channel`, from frame `offset`.
  // Throws std::runtime_error when they cannot be stored; the separation then fails.
  virtual void write(std::int64_t source, std::int64_t channel, std::int64_t offset, std::int64_t count,
                     const float* samples) = 0;
};

}  // namespace tessaro::core
