#pragma once
// One end of the plug-in host channel: framed messages over two connected stream sockets, one per
// direction. Each frame carries a route (0 the control route, any other a lane's), a payload and up
// to four descriptors, which travel only from the engine side to the host (SCM_RIGHTS, attached to
// the frame's first byte). A reader thread cuts the incoming stream into frames and hands each to a
// callback; a broken stream or the peer's end closes the channel and is reported once.
//
// Wire format, little-endian, frames back to back:
//   "TOSC" | route i32 | handle count u32 (0..4) | payload size u32 (0..256 MiB)
//   | one 8-byte slot per handle | payload
// The sender writes 0 into each slot; the receiver fills them with the descriptors it received, in
// order.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <juce_core/juce_core.h>

#include "effects/foundation/process/owned_handle.h"

namespace tessaro {

class MessageChannel {
 public:
  static constexpr std::uint32_t kMaxPayloadSize = 268435456;
  static constexpr std::uint32_t kMaxHandles = 4;
  static constexpr std::size_t kHeaderSize = 16;
  static constexpr std::size_t kHandleSlotSize = 8;
  static constexpr std::size_t kReadChunkSize = 65536;
  // Asked for on every socket of a channel; the kernel may grant less.
  static constexpr std::size_t kSocketBufferSize = 1048576;

  struct Frame {
    std::int32_t route = 0;
    juce::MemoryBlock payload;
    // Already valid in this process; whatever the callback leaves here is closed after it.
    std::vector<OwnedHandle> handles;
  };

  using FrameCallback = std::function<void(Frame&)>;
  using ClosedCallback = std::function<void()>;

  // Takes over both sockets. Only a channel that does not accept handles (the engine side) may send
  // them; one that does not accept them treats a received descriptor as a broken stream.
  MessageChannel(OwnedHandle readEnd, OwnedHandle writeEnd, bool acceptsHandles);
  ~MessageChannel();
  MessageChannel(const MessageChannel&) = delete;
  MessageChannel& operator=(const MessageChannel&) = delete;

  // Starts the reader thread ("Plugin host channel"); called once.
  void start(FrameCallback onFrame, ClosedCallback onClosed);

  // Writes one whole frame, waiting for the write lock; the caller keeps its descriptors. False when
  // closed, over the limits, when this side may not send handles, or when the write fails: a failed
  // write (of part of a frame or none of it) closes the channel, since the stream cannot be trusted
  // after it.
  bool send(std::int32_t route, const juce::MemoryBlock& payload, const std::vector<int>& handles = {});
  // The same on route 0 without handles, but only when no other thread is writing; false otherwise.
  bool trySend(const juce::MemoryBlock& payload);

  // Ends the reader without reporting it; sends fail from now on. Not from the reader thread.
  void stop();

  bool isOpen() const noexcept { return open.load(); }

 private:
  bool writeFrameLocked(std::int32_t route, const juce::MemoryBlock& payload, const std::vector<int>& handles);
  void closeAfterBrokenWrite();
  void readLoop();

  OwnedHandle readEnd;
  OwnedHandle writeEnd;
  const bool acceptsHandles;
  std::mutex writeLock;
  std::atomic<bool> open{true};
  std::atomic<bool> stopping{false};
  std::atomic<bool> stopped{false};
  FrameCallback frameCallback;
  ClosedCallback closedCallback;
  std::thread reader;
};

// A connected pair of stream sockets used one way: the read end here, the write end for the peer (or
// the other way round). Both close-on-exec, with 1 MiB buffers asked for. On failure false with
// "socketpair failed (error " + errno + ")"; the arguments stay as they were.
bool createPipe(OwnedHandle& readEnd, OwnedHandle& writeEnd, juce::String& error);

// A second descriptor of the same object for a child's descriptor list, numbered 3 or above so that
// it never lands on a standard stream. On failure empty, with "fcntl(F_DUPFD_CLOEXEC) failed (error
// " + errno + ")".
OwnedHandle duplicateInheritable(int handle, juce::String& error);

// A descriptor number written in decimal on a command line: 0 for an empty text, any character
// other than 0-9, or 20 characters or more.
std::uint64_t parseHandleValue(const std::string& text);

}  // namespace tessaro
