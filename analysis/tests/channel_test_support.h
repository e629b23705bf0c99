#pragma once
// Helpers of the channel tests: connected pipe pairs under fresh names, a delegate that records
// what it receives, and a capture of standard error.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "analysis/ipc/channel_delegate.h"
#include "platform/os/channels/named_channel.h"

namespace tessaro::inference::testing {

// A name no other test of any process uses.
std::string uniqueName(const std::string& stem);

// Both ends of one connection: first the server's accepted end, then the client's.
std::pair<platform::os::NamedChannel, platform::os::NamedChannel> connectedPair();

class RecordingDelegate : public ipc::ChannelDelegate {
 public:
  void onMessage(std::span<const std::uint8_t> payload) override;
  void onDisconnected() override;

  // Waits up to the time for `count` messages (or a disconnect); returns what arrived.
  std::vector<std::vector<std::uint8_t>> waitForMessages(std::size_t count,
                                                         std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool waitForDisconnect(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  int disconnects();
  std::vector<std::vector<std::uint8_t>> messages();
  // Forgets the messages received so far.
  void clear();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::uint8_t>> messages_;
  int disconnects_ = 0;
};

// Redirects file descriptor 2 into a temporary file while it lives.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  std::string text() const;

 private:
  int saved_ = -1;
  std::string path_;
};

}  // namespace tessaro::inference::testing
