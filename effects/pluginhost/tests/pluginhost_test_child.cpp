// The child program of the plug-in host channel tests: the far end of a channel, in the mode its
// first argument names, on the two descriptors that follow.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <juce_data_structures/juce_data_structures.h>

#include "effects/pluginhost/message_channel.h"
#include "effects/pluginhost/tests/channel_test_support.h"
#include "platform/os/descriptors/descriptor_io.h"
#include "platform/os/channels/descriptor_passing.h"

namespace os = tessaro::platform::os;
using pluginhost_testing::encodeFrame;

namespace {

void writeBytes(int fd, const std::vector<std::byte>& bytes) { os::sendWithDescriptors(fd, bytes, {}); }

// Waits until the engine closes its end.
void waitForEnd(int readFd) {
  std::vector<std::byte> buffer(65536);
  try {
    while (os::readSome(readFd, buffer) > 0) {
    }
  } catch (const std::system_error&) {
  }
}

// Serves frames with a host-side channel until the engine closes it.
int serve(int readFd, int writeFd, std::function<void(tessaro::MessageChannel&, tessaro::MessageChannel::Frame&)> onFrame) {
  tessaro::MessageChannel channel(tessaro::OwnedHandle(readFd), tessaro::OwnedHandle(writeFd), true);
  std::mutex mutex;
  std::condition_variable closed;
  bool done = false;
  channel.start([&](tessaro::MessageChannel::Frame& frame) { onFrame(channel, frame); },
                [&] {
                  std::lock_guard<std::mutex> lock(mutex);
                  done = true;
                  closed.notify_all();
                });
  std::unique_lock<std::mutex> lock(mutex);
  closed.wait(lock, [&] { return done; });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "hello") {
    // A host that says hello with the given build id ("-": none) on the channel of its
    // "--plugin-host-channel=<read>,<write>" argument, then waits for the engine's end.
    const std::string channelOption = argv[3];
    const std::size_t comma = channelOption.find(',');
    const std::size_t equals = channelOption.find('=');
    if (comma == std::string::npos || equals == std::string::npos) return 2;
    const int readFd = std::atoi(channelOption.substr(equals + 1, comma - equals - 1).c_str());
    const int writeFd = std::atoi(channelOption.substr(comma + 1).c_str());
    juce::ValueTree hello("hello");
    hello.setProperty("messageUuid", juce::Uuid().toString(), nullptr);
    if (std::string(argv[2]) != "-") hello.setProperty("buildId", juce::String(argv[2]), nullptr);
    juce::MemoryOutputStream payload;
    hello.writeToStream(payload);
    tessaro::MessageChannel channel(tessaro::OwnedHandle(readFd), tessaro::OwnedHandle(writeFd), true);
    channel.send(0, payload.getMemoryBlock());
    waitForEnd(readFd);
    return 0;
  }
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  const int readFd = std::atoi(argv[2]);
  const int writeFd = std::atoi(argv[3]);

  if (mode == "echo") {
    // Each frame comes back on its route with its payload; the payload is also written into every
    // descriptor that came with it, so that the engine can see that they arrived working.
    return serve(readFd, writeFd, [](tessaro::MessageChannel& channel, tessaro::MessageChannel::Frame& frame) {
      for (tessaro::OwnedHandle& handle : frame.handles) {
        try {
          os::writeAll(handle.get(), {static_cast<const std::byte*>(frame.payload.getData()), frame.payload.getSize()});
        } catch (const std::system_error&) {
        }
      }
      channel.send(frame.route, frame.payload);
    });
  }
  if (mode == "sizes") {
    return serve(readFd, writeFd, [](tessaro::MessageChannel& channel, tessaro::MessageChannel::Frame& frame) {
      std::uint64_t sum = 0;
      const auto* bytes = static_cast<const std::uint8_t*>(frame.payload.getData());
      for (std::size_t i = 0; i < frame.payload.getSize(); ++i) sum += bytes[i];
      const std::string answer = std::to_string(frame.payload.getSize()) + ":" + std::to_string(sum) + ":" +
                                 std::to_string(frame.handles.size());
      channel.send(frame.route, pluginhost_testing::blockOf(answer));
    });
  }
  if (mode == "dribble") {
    // Three frames one byte per write, then three in a single write.
    std::vector<std::byte> slow;
    for (const auto& part : {encodeFrame(1, "alpha"), encodeFrame(2, ""), encodeFrame(-3, "gamma")})
      slow.insert(slow.end(), part.begin(), part.end());
    for (std::byte b : slow) {
      writeBytes(writeFd, {b});
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::vector<std::byte> packed;
    for (const auto& part : {encodeFrame(4, "delta"), encodeFrame(5, "epsilon"), encodeFrame(6, "zeta")})
      packed.insert(packed.end(), part.begin(), part.end());
    writeBytes(writeFd, packed);
    waitForEnd(readFd);
    return 0;
  }
  if (mode == "header" && argc >= 6) {
    // A header with the given handle count and payload size, then the engine's end.
    const auto handles = std::uint32_t(std::strtoul(argv[4], nullptr, 10));
    const auto size = std::uint32_t(std::strtoul(argv[5], nullptr, 10));
    writeBytes(writeFd, encodeFrame(1, "", handles, size));
    waitForEnd(readFd);
    return 0;
  }
  if (mode == "handle") {
    // A well-formed frame with one descriptor attached, which the engine side must not accept.
    const std::vector<std::byte> frame = encodeFrame(1, "x", 1);
    const int attached[] = {writeFd};
    os::sendWithDescriptors(writeFd, frame, attached);
    waitForEnd(readFd);
    return 0;
  }
  if (mode == "big" && argc >= 5) {
    const auto size = std::size_t(std::strtoull(argv[4], nullptr, 10));
    std::vector<std::byte> frame = encodeFrame(9, "", 0, std::uint32_t(size));
    const std::size_t header = frame.size();
    frame.resize(header + size);
    for (std::size_t i = 0; i < size; ++i) frame[header + i] = std::byte(i % 251);
    writeBytes(writeFd, frame);
    writeBytes(writeFd, encodeFrame(10, "after"));
    waitForEnd(readFd);
    return 0;
  }
  return 2;
}
