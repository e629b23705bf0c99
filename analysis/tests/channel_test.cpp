#include "analysis/ipc/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "analysis/ipc/exception.h"
#include "analysis/ipc/frame_assembler.h"
#include "analysis/tests/channel_test_support.h"

namespace tessaro::inference::ipc {
namespace {

using namespace std::chrono_literals;
using testing::RecordingDelegate;
using Bytes = std::vector<std::uint8_t>;

Bytes frameOf(const Bytes& payload) {
  const auto size = static_cast<std::uint32_t>(payload.size());
  Bytes frame{static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size >> 16),
              static_cast<std::uint8_t>(size >> 24)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

void sendRaw(platform::os::NamedChannel& pipe, const Bytes& bytes) { pipe.send(std::as_bytes(std::span(bytes))); }

Bytes receiveSome(platform::os::NamedChannel& pipe, std::size_t count) {
  Bytes bytes(count);
  std::size_t got = 0;
  while (got < count) {
    const std::size_t n = pipe.receive(std::as_writable_bytes(std::span(bytes).subspan(got)));
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  return bytes;
}

Bytes patterned(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

TEST(HostChannel, FramesArriveWholeInOrderHoweverTheStreamIsCut) {
  auto [ours, peer] = testing::connectedPair();
  RecordingDelegate delegate;
  Channel channel(std::move(ours), delegate);
  channel.start();

  const std::vector<Bytes> payloads = {{}, {1}, patterned(5000, 3), {9, 8, 7}, patterned(200000, 11), {42}};
  Bytes stream;
  for (const Bytes& payload : payloads) {
    const Bytes frame = frameOf(payload);
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  // The first frames a byte at a time, the middle in odd pieces, the rest in one write.
  std::size_t at = 0;
  for (; at < 12; ++at) {
    sendRaw(peer, Bytes{stream[at]});
    std::this_thread::sleep_for(1ms);
  }
  for (std::size_t piece = 1; at < stream.size() / 2; piece = piece * 3 + 1) {
    const std::size_t size = std::min(piece, stream.size() / 2 - at);
    sendRaw(peer, Bytes(stream.begin() + at, stream.begin() + at + size));
    at += size;
  }
  sendRaw(peer, Bytes(stream.begin() + at, stream.end()));

  EXPECT_EQ(delegate.waitForMessages(payloads.size()), payloads);
  channel.close();
  EXPECT_EQ(delegate.disconnects(), 0);
}

TEST(HostChannel, SendsFramesFromManyThreadsWithoutInterleaving) {
  auto [ours, peer] = testing::connectedPair();
  RecordingDelegate unused;
  Channel channel(std::move(ours), unused);
  channel.start();
  RecordingDelegate received;
  Channel reader(std::move(peer), received);
  reader.start();

  constexpr int kThreads = 4;
  constexpr int kFrames = 50;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kFrames; ++i) EXPECT_TRUE(channel.send(patterned(3000 + t, static_cast<std::uint8_t>(t))));
    });
  }
  for (std::thread& sender : senders) sender.join();
  EXPECT_TRUE(channel.send({}));
  const auto messages = received.waitForMessages(kThreads * kFrames + 1);
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kFrames + 1));
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    const std::size_t t = messages[i].size() - 3000;
    ASSERT_LT(t, static_cast<std::size_t>(kThreads));
    EXPECT_EQ(messages[i], patterned(3000 + t, static_cast<std::uint8_t>(t)));
  }
  EXPECT_TRUE(messages.back().empty());
}

TEST(HostChannel, AQueuedChannelNeverWaitsForAPeerThatStoppedReading) {
  // Far more than the socket's buffers hold: a direct send would wait at the first few frames.
  constexpr int kFrames = 400;
  for (bool peerReadsLater : {true, false}) {
    SCOPED_TRACE(peerReadsLater ? "the peer reads later" : "closed with frames waiting");
    auto [ours, peer] = testing::connectedPair();
    RecordingDelegate unused;
    auto channel = std::make_unique<Channel>(std::move(ours), unused, Channel::Sending::queued);
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(channel->send(patterned(64 * 1024, static_cast<std::uint8_t>(i))));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    if (peerReadsLater) {
      RecordingDelegate received;
      Channel reader(std::move(peer), received);
      reader.start();
      const auto messages = received.waitForMessages(kFrames);
      ASSERT_EQ(messages.size(), static_cast<std::size_t>(kFrames));
      for (int i = 0; i < kFrames; ++i) EXPECT_EQ(messages[i], patterned(64 * 1024, static_cast<std::uint8_t>(i)));
    }
    const auto closing = std::chrono::steady_clock::now();
    channel.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 2s);
  }
}

TEST(HostChannel, AQueuedChannelRefusesSendsOnceThePeerHasGone) {
  auto [ours, peer] = testing::connectedPair();
  RecordingDelegate delegate;
  Channel channel(std::move(ours), delegate, Channel::Sending::queued);
  channel.start();
  peer.close();
  ASSERT_TRUE(delegate.waitForDisconnect());
  // The writer finds the peer gone at its first write at the latest; then sends are refused.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (channel.send(Bytes{1}) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(channel.send(Bytes{1}));
  channel.close();
  EXPECT_EQ(delegate.disconnects(), 1);
}

TEST(HostChannel, TheLargestPayloadIsAcceptedAndOneMoreIsABadFrame) {
  FrameAssembler assembler;
  int frames = 0;
  const Bytes largest = {0x00, 0x00, 0x00, 0x10};  // 2^28
  std::copy(largest.begin(), largest.end(), assembler.reserve().begin());
  EXPECT_FALSE(assembler.commit(4, [&](auto) { ++frames; }));
  EXPECT_EQ(frames, 0);  // it waits for its payload

  FrameAssembler other;
  const Bytes tooLarge = {0x01, 0x00, 0x00, 0x10};  // 2^28 + 1
  std::copy(tooLarge.begin(), tooLarge.end(), other.reserve().begin());
  const auto bad = other.commit(4, [&](auto) { ++frames; });
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->payloadSize, (1u << 28) + 1);
}

TEST(HostChannel, ABadFrameEndsTheChannelWithADumpOfItsHead) {
  auto [ours, peer] = testing::connectedPair();
  RecordingDelegate delegate;
  testing::StderrCapture errors;
  Channel channel(std::move(ours), delegate);
  channel.start();
  Bytes stream = frameOf({7});
  Bytes bad = {0x01, 0x00, 0x00, 0x10, 'h', 'i', 0x00, 0x7f};
  bad.resize(bad.size() + 200, 'z');
  stream.insert(stream.end(), bad.begin(), bad.end());
  const Bytes behind = frameOf({5});
  stream.insert(stream.end(), behind.begin(), behind.end());
  sendRaw(peer, stream);

  ASSERT_TRUE(delegate.waitForDisconnect());
  channel.close();
  EXPECT_EQ(delegate.messages(), std::vector<Bytes>{{7}});
  EXPECT_EQ(delegate.disconnects(), 1);
  const std::string expected = "[ipc] bad frame: payloadSize=268435457 max=268435456 buffered=" +
                               std::to_string(bad.size() + behind.size()) + " head=\\x01\\x00\\x00\\x10hi\\x00\\x7f" +
                               std::string(112, 'z') + "\n";
  EXPECT_EQ(errors.text(), expected);
  EXPECT_FALSE(channel.send(Bytes{1}));
}

TEST(HostChannel, ThePeerClosingIsAQuietDisconnect) {
  for (bool waiting : {true, false}) {
    SCOPED_TRACE(waiting ? "reader waiting" : "closed before the first read");
    auto [ours, peer] = testing::connectedPair();
    RecordingDelegate delegate;
    testing::StderrCapture errors;
    Channel channel(std::move(ours), delegate);
    if (!waiting) peer.close();
    channel.start();
    if (waiting) {
      std::this_thread::sleep_for(20ms);
      peer.close();
    }
    ASSERT_TRUE(delegate.waitForDisconnect());
    EXPECT_FALSE(channel.send(Bytes{1}));
    channel.close();
    channel.close();
    EXPECT_EQ(delegate.disconnects(), 1);
    EXPECT_EQ(errors.text(), "");
  }
}

TEST(HostChannel, ASendThatFindsThePeerGoneLeavesItsEndToTheReader) {
  for (const Channel::Sending sending : {Channel::Sending::direct, Channel::Sending::queued}) {
    SCOPED_TRACE(sending == Channel::Sending::direct ? "direct" : "queued");
    auto [ours, peer] = testing::connectedPair();
    RecordingDelegate delegate;
    Channel channel(std::move(ours), delegate, sending);
    // The peer's last words, then its end; our send fails before the reader has looked.
    sendRaw(peer, frameOf({7}));
    peer.close();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (channel.send(Bytes{1}) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(channel.send(Bytes{1}));
    channel.start();
    ASSERT_TRUE(delegate.waitForDisconnect());
    EXPECT_EQ(delegate.messages(), std::vector<Bytes>{{7}});
    channel.close();
    EXPECT_EQ(delegate.disconnects(), 1);
  }
}

TEST(HostChannel, ClosingEndsTheReaderWithoutTellingTheDelegate) {
  auto [ours, peer] = testing::connectedPair();
  RecordingDelegate delegate;
  {
    Channel channel(std::move(ours), delegate);
    channel.start();
    std::this_thread::sleep_for(20ms);
    channel.close();
    EXPECT_FALSE(channel.isOpen());
    EXPECT_FALSE(channel.send(Bytes{1}));
    // The pipe is gone: the peer sees its end.
    EXPECT_TRUE(receiveSome(peer, 1).empty());
  }
  EXPECT_EQ(delegate.disconnects(), 0);
}

TEST(HostChannel, AnEmptyPayloadIsFourZeroBytes) {
  auto [ours, peer] = testing::connectedPair();
  RecordingDelegate delegate;
  Channel channel(std::move(ours), delegate);
  EXPECT_TRUE(channel.send({}));
  EXPECT_TRUE(channel.send(Bytes{0xab, 0xcd}));
  EXPECT_EQ(receiveSome(peer, 10), (Bytes{0, 0, 0, 0, 2, 0, 0, 0, 0xab, 0xcd}));
}

TEST(HostPipe, AMissingPipeFailsAtOnce) {
  try {
    connectToHostPipe(testing::uniqueName("tso-missing"));
    FAIL() << "connected";
  } catch (const IpcError& error) {
    const std::string text = error.what();
    EXPECT_EQ(text.rfind("Connecting to the host pipe failed: 2 (ENOENT: no such pipe) after ", 0), 0u) << text;
    EXPECT_NE(text.find(" ms, 1 attempt(s)"), std::string::npos) << text;
  }
  EXPECT_THROW(connectToHostPipe("bad/name"), IpcError);
}

TEST(HostPipe, ABusyPipeIsRetriedUntilItHasRoom) {
  const std::string name = testing::uniqueName("tso-busy");
  platform::os::NamedChannelServer server = platform::os::NamedChannelServer::listen(name);
  std::vector<platform::os::NamedChannel> queued;
  for (;;) {
    try {
      queued.push_back(platform::os::NamedChannel::connect(name, platform::os::BusyServer::fail));
    } catch (const std::system_error&) {
      break;
    }
  }
  std::optional<platform::os::NamedChannel> connected;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    connected = connectToHostPipe(name);
    done = true;
  });
  std::this_thread::sleep_for(350ms);
  EXPECT_FALSE(done);
  while (server.accept(0ms)) {
  }
  worker.join();
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->peerProcessId(), ::getpid());
}

}  // namespace
}  // namespace tessaro::inference::ipc
