#pragma once
// Where a separation's stems go as they are finished, by name, instead of into the result: the
// worker writes them straight into the client's shared block. Within one stem's channel the pieces
// arrive in frame order, every frame once; the separating thread writes.
#include <cstdint>
#include <string>

namespace tessaro::separation {

class StemWriter {
 public:
  virtual ~StemWriter() = default;
  // Throws std::runtime_error when the samples cannot be stored; the separation then fails.
  virtual void write(const std::string& stem, std::int32_t channel, std::int64_t offset, std::int64_t count,
                     const float* samples) = 0;
};

}  // namespace tessaro::separation
