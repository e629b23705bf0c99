#pragma once
// Length-framed messages of raw bytes in both directions over one connected named pipe between the
// analysis add-on (the host) and the analysis program (the worker); both compile this code. A
// reader thread hands every received payload to the delegate; any thread may send. Diagnostics go
// to standard error directly, not through the logger.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "analysis/ipc/channel_delegate.h"
#include "analysis/ipc/frame_assembler.h"
#include "platform/os/named_channel.h"

namespace tessaro::inference::ipc {

class Channel {
 public:
  // Takes the connected pipe; the delegate must outlive the channel. Reads nothing yet.
  Channel(platform::os::NamedChannel pipe, ChannelDelegate& delegate);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  // Starts the reader thread; once, when the delegate is ready for messages.
  void start();
  // Writes one frame; true when all of it was written. A failed write ends the channel for sends
  // (without telling the delegate). Any thread.
  bool send(std::span<const std::uint8_t> payload);
  // Ends the channel and waits for the reader thread; idempotent. Never from a delegate callback.
  void close();
  bool isOpen() const noexcept { return open_.load(); }

 private:
  void readLoop();

  platform::os::NamedChannel pipe_;
  ChannelDelegate& delegate_;
  FrameAssembler frames_;
  std::mutex sendMutex_;  // whole frames, and the pipe's release against writers
  std::atomic<bool> open_{true};
  std::thread reader_;
};

// The worker's client connect to the host's pipe by the name given on its command line. Only a busy
// pipe is retried, every 100 ms for up to 30 s; a pipe that does not exist fails at once. Throws
// IpcError.
platform::os::NamedChannel connectToHostPipe(const std::string& pipeName);

}  // namespace tessaro::inference::ipc
