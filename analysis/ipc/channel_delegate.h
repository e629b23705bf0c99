#pragma once
// The listener of a host channel. Both calls come from the channel's reader thread, one at a time.
#include <cstdint>
#include <span>

namespace tessaro::inference::ipc {

class ChannelDelegate {
 public:
  virtual ~ChannelDelegate() = default;
  // One frame's payload, in order of arrival; the span is valid only during the call.
  virtual void onMessage(std::span<const std::uint8_t> payload) = 0;
  // At most once, when the channel ended by itself (end of stream, a read failure or a bad frame),
  // never after the owner closed it.
  virtual void onDisconnected() = 0;
};

}  // namespace tessaro::inference::ipc
