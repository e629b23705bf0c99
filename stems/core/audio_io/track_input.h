#pragma once
// The planar audio a separation reads, piece by piece, so that no copy of a whole track is made.
// The separating thread reads, in any order, only frames inside the track.
#include <cstdint>

namespace tessaro::core {

class TrackInput {
 public:
  virtual ~TrackInput() = default;
  virtual std::int64_t channels() const = 0;
  virtual std::int64_t frames() const = 0;
  // `count` samples of `channel` from frame `offset` into `to`. Throws std::runtime_error when the
  // audio can no longer be read.
  virtual void read(std::int64_t channel, std::int64_t offset, std::int64_t count, float* to) const = 0;
};

}  // namespace tessaro::core
