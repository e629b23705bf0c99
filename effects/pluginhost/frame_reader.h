#pragma once
// Cuts the byte stream of a plug-in host channel into frames. Bytes and the descriptors that came
// with them are appended as they arrive; each complete frame is taken out whole. A header that
// breaks the limits, handles at a side that accepts none, or a frame whose handles did not arrive
// makes the stream broken for good. The buffer grows to the largest frame in flight and no further.
#include <cstddef>
#include <deque>
#include <span>
#include <vector>

#include "effects/pluginhost/message_channel.h"

namespace tessaro {

class FrameReader {
 public:
  enum class Status { Frame, NeedMore, Broken };

  explicit FrameReader(bool acceptsHandles) : acceptsHandles(acceptsHandles) {}

  // Descriptors are queued in arrival order; each frame takes as many as its header names.
  void append(std::span<const std::byte> bytes, std::vector<OwnedHandle> handles = {});
  // Fills `frame` with the next complete frame (Frame), or tells that more bytes are needed or that
  // the stream is broken.
  Status next(MessageChannel::Frame& frame);

  bool isBroken() const noexcept { return broken; }
  std::size_t bufferedBytes() const noexcept { return buffer.size() - start; }

 private:
  const bool acceptsHandles;
  std::vector<std::byte> buffer;
  std::size_t start = 0;
  std::deque<OwnedHandle> handles;
  bool broken = false;
};

}  // namespace tessaro
