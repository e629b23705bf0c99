#pragma once
// Length-framed messages of raw bytes in both directions over one connected named pipe between the
// analysis add-on (the host) and the analysis program (the worker); both compile this code. A
// reader thread hands every received payload to the delegate; any thread may send. Diagnostics go
// to standard error directly, not through the logger.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "analysis/ipc/channel_delegate.h"
#include "analysis/ipc/frame_assembler.h"
#include "platform/os/channels/named_channel.h"

namespace tessaro::inference::ipc {

class Channel {
 public:
  // How send() writes. direct: on the calling thread, which waits while the peer's buffer is full.
  // queued: the frame joins a queue that the channel's writer thread writes out, so a caller never
  // waits on a peer that stopped reading (the host's JavaScript thread must not).
  enum class Sending { direct, queued };

  // Takes the connected pipe; the delegate must outlive the channel. Reads nothing yet (a queued
  // channel's writer runs from here on).
  Channel(platform::os::NamedChannel pipe, ChannelDelegate& delegate, Sending sending = Sending::direct);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  // Starts the reader thread; once, when the delegate is ready for messages.
  void start();
  // Writes one frame; true when all of it was written (queued: when it was queued). A failed write
  // ends the channel for sends (a queued channel drops what waits); the reader goes on to the peer's
  // end and tells the delegate then. Any thread.
  bool send(std::span<const std::uint8_t> payload);
  // Ends the channel and waits for the reader thread; idempotent. Never from a delegate callback.
  void close();
  bool isOpen() const noexcept { return open_.load(); }

 private:
  void readLoop();
  void writeLoop();
  bool write(std::span<const std::uint8_t> payload);

  platform::os::NamedChannel pipe_;
  ChannelDelegate& delegate_;
  FrameAssembler frames_;
  std::mutex sendMutex_;  // whole frames, and the pipe's release against writers
  std::atomic<bool> open_{true};  // for sends
  // Set by the owner's close() or by the reader at the peer's end, whichever comes first: only the
  // reader's tells the delegate.
  std::atomic<bool> ended_{false};
  std::thread reader_;
  // Queued sending only: frames waiting for the writer, in the order they were sent.
  std::mutex queueMutex_;
  const bool queued_;
  std::condition_variable frameQueued_;
  std::deque<std::vector<std::uint8_t>> queue_;
  bool closing_ = false;
  std::thread writer_;
};

// The worker's client connect to the host's pipe by the name given on its command line. Only a busy
// pipe is retried, every 100 ms for up to 30 s; a pipe that does not exist fails at once. Throws
// IpcError.
platform::os::NamedChannel connectToHostPipe(const std::string& pipeName);

}  // namespace tessaro::inference::ipc
