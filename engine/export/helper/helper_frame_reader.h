#pragma once
// Cuts the export helper's standard output into frames. The bytes are the helper's, so nothing in
// them is trusted: a frame over 256 MiB (JSON and payload together) or a payload length that is not
// a multiple of 4 ends the stream like a truncated frame, and no memory is set aside for a claimed
// length before its bytes have arrived.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/export/helper/helper_frame.h"

namespace tessaro::audio_engine::host {

class HelperFrameReader {
 public:
  // One read of at most the given count into the buffer: the bytes read, 0 at the end.
  using Source = std::function<std::size_t(std::byte* buffer, std::size_t count)>;

  static constexpr std::size_t kBufferBytes = 262144;
  static constexpr std::uint64_t kLargestFrameBytes = std::uint64_t{256} << 20;

  explicit HelperFrameReader(Source source);

  // The next complete frame; none once the stream has ended or held something that is no frame,
  // and from then on.
  std::optional<HelperFrame> next();

 private:
  // Hands the bytes to the sink in the pieces that the buffer holds; false when the stream ended first.
  bool take(std::size_t count, const std::function<void(const std::byte*, std::size_t)>& sink);
  bool refill();

  Source source_;
  std::vector<std::byte> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

}  // namespace tessaro::audio_engine::host
