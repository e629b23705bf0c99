// The plug-in host channel between two real processes (the test and its child program) and between
// two channels of this process where the far end's behaviour is the point.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "effects/pluginhost/frame_reader.h"
#include "effects/pluginhost/message_channel.h"
#include "effects/pluginhost/tests/channel_test_support.h"
#include "platform/os/descriptors/descriptor_io.h"
#include "platform/os/channels/descriptor_passing.h"
#include "platform/os/channels/pipe.h"

namespace {

using namespace std::chrono_literals;
using pluginhost_testing::blockOf;
using pluginhost_testing::encodeFrame;
using pluginhost_testing::textOf;
using tessaro::MessageChannel;
using tessaro::OwnedHandle;
namespace os = tessaro::platform::os;

// Keeps only the number of handles, so the descriptors themselves stay in the frame and are not
// owned by the inbox.
struct Received {
  std::int32_t route;
  std::string payload;
  std::size_t handles;
};

// Collects what a channel's callbacks deliver.
class Inbox {
 public:
  // Both callbacks capture this inbox and lock its mutex, as they run on the channel's reader
  // while the test thread waits or takes snapshots.
  void start(MessageChannel& channel) {
    channel.start(
        [this](MessageChannel::Frame& frame) {
          std::lock_guard<std::mutex> lock(mutex);
          frames.push_back({frame.route, textOf(frame.payload), frame.handles.size()});
          changed.notify_all();
        },
        [this] {
          std::lock_guard<std::mutex> lock(mutex);
          ++closures;
          changed.notify_all();
        });
  }

  // Counts all frames since the start, not new ones, and is satisfied at once if they have already
  // arrived. False means the timeout passed first.
  bool waitForFrames(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return frames.size() >= count; });
  }

  // Returns at the first closure, so it cannot show that there was only one; tests that care check
  // closureCount as well.
  bool waitForClosure(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return closures > 0; });
  }

  // Copies under the lock, so a test can go through the result while the reader still appends
  // frames.
  std::vector<Received> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return {frames.begin(), frames.end()};
  }

  int closureCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return closures;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Received> frames;
  int closures = 0;
};

// Two channels of this process joined by two socket pairs: the engine's end and the host's end.
struct ChannelPair {
  // Each createPipe call makes one direction, read end first, so the ends are crossed: what the
  // engine writes comes out at hostRead, and the reverse. Only the host's channel is built with
  // true, which lets it receive handles. Failures use EXPECT because googletest's fatal assertions
  // cannot be used in a constructor.
  ChannelPair() {
    OwnedHandle engineRead, hostWrite, hostRead, engineWrite;
    juce::String error;
    EXPECT_TRUE(tessaro::createPipe(hostRead, engineWrite, error)) << error;
    EXPECT_TRUE(tessaro::createPipe(engineRead, hostWrite, error)) << error;
    engine = std::make_unique<MessageChannel>(std::move(engineRead), std::move(engineWrite), false);
    host = std::make_unique<MessageChannel>(std::move(hostRead), std::move(hostWrite), true);
  }
  std::unique_ptr<MessageChannel> engine;
  std::unique_ptr<MessageChannel> host;
};

TEST(MessageChannelChild, FramesCutFromSingleBytesAndFromOneReadArriveWholeAndInOrder) {
  auto child = pluginhost_testing::startChild("dribble");
  ASSERT_TRUE(child.process) << child.error;
  Inbox inbox;
  inbox.start(*child.channel);
  ASSERT_TRUE(inbox.waitForFrames(6));
  const std::vector<Received> frames = inbox.snapshot();
  // Route -3 shows that the sign survives the wire, and the empty payload of route 2 that a frame
  // without payload bytes is still delivered.
  const std::vector<std::pair<int, std::string>> expected = {{1, "alpha"}, {2, ""},        {-3, "gamma"},
                                                             {4, "delta"}, {5, "epsilon"}, {6, "zeta"}};
  ASSERT_EQ(frames.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(frames[i].route, expected[i].first);
    EXPECT_EQ(frames[i].payload, expected[i].second);
  }
  // The inbox was declared after the child and would be destroyed before it, so the channel has to
  // go first, while its callbacks still have a target.
  child.channel.reset();
  EXPECT_EQ(child.process->wait(10000), 0);
  // Tearing down our own end is not reported as a closure; that callback is for streams that end
  // or break from the far side.
  EXPECT_EQ(inbox.closureCount(), 0);
}

TEST(MessageChannelChild, HeadersOverTheLimitsCloseTheEngineSide) {
  struct Case {
    const char* what;
    const char* handles;
    const char* size;
  };
  // The first two cases lie one past a limit: four handles, and 256 × 1024 × 1024 = 268435456
  // bytes. The third is within both but names a handle towards the engine, which takes none.
  for (const Case& c : {Case{"five handles", "5", "0"}, Case{"one byte over 256 MiB", "0", "268435457"},
                        Case{"a handle for the engine side", "1", "0"}}) {
    SCOPED_TRACE(c.what);
    auto child = pluginhost_testing::startChild("header", {c.handles, c.size});
    ASSERT_TRUE(child.process) << child.error;
    Inbox inbox;
    inbox.start(*child.channel);
    // The reader works on its own thread, so the state below is settled only once the closure has
    // been reported.
    ASSERT_TRUE(inbox.waitForClosure());
    EXPECT_FALSE(child.channel->isOpen());
    EXPECT_TRUE(inbox.snapshot().empty());
    // A stream broken on the reading side shuts the writing side too.
    EXPECT_FALSE(child.channel->send(1, blockOf("late")));
    child.channel.reset();
    EXPECT_EQ(child.process->wait(10000), 0);
  }
}

TEST(MessageChannelChild, DescriptorsSentToTheEngineSideCloseItAndAreNotDelivered) {
  auto child = pluginhost_testing::startChild("handle");
  ASSERT_TRUE(child.process) << child.error;
  Inbox inbox;
  inbox.start(*child.channel);
  ASSERT_TRUE(inbox.waitForClosure());
  EXPECT_TRUE(inbox.snapshot().empty());
  EXPECT_EQ(inbox.closureCount(), 1);
  child.channel.reset();
  EXPECT_EQ(child.process->wait(10000), 0);
}

TEST(MessageChannelChild, HandlesReachTheHostWorkingAndEveryFrameComesBack) {
  auto child = pluginhost_testing::startChild("echo");
  ASSERT_TRUE(child.process) << child.error;
  Inbox inbox;
  inbox.start(*child.channel);
  os::Pipe first = os::Pipe::create();
  os::Pipe second = os::Pipe::create();
  // send gets plain descriptor numbers, so both write ends still belong to the test and have to be
  // closed by it below.
  EXPECT_TRUE(child.channel->send(3, blockOf("through the handles"), {first.writeEnd.get(), second.writeEnd.get()}));
  EXPECT_TRUE(child.channel->send(0, blockOf("")));
  ASSERT_TRUE(inbox.waitForFrames(2));
  // The caller keeps its own descriptors; the child's copies carried the payload.
  first.writeEnd.reset();
  second.writeEnd.reset();
  // A pipe reads as ended only when every copy of its write end is closed. Without the two resets
  // above, readSome would block here instead of returning 0.
  for (os::Pipe* pipe : {&first, &second}) {
    std::vector<std::byte> buffer(64);
    std::string text;
    while (const std::size_t n = os::readSome(pipe->readEnd.get(), buffer))
      text.append(reinterpret_cast<const char*>(buffer.data()), n);
    EXPECT_EQ(text, "through the handles");
  }
  const std::vector<Received> frames = inbox.snapshot();
  EXPECT_EQ(frames[0].route, 3);
  EXPECT_EQ(frames[0].payload, "through the handles");
  // The two handles went only one way: the echoed frame comes back without them.
  EXPECT_EQ(frames[0].handles, 0u);
  EXPECT_EQ(frames[1].route, 0);
  EXPECT_EQ(frames[1].payload, "");
  child.channel.reset();
  EXPECT_EQ(child.process->wait(10000), 0);
}

TEST(MessageChannelChild, APayloadOfExactly256MiBTravelsBothWays) {
  constexpr std::size_t kLargest = MessageChannel::kMaxPayloadSize;
  {
    auto child = pluginhost_testing::startChild("big", {juce::String(std::uint64_t(kLargest))});
    ASSERT_TRUE(child.process) << child.error;
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t size = 0;
    bool pattern = false;
    std::string after;
    child.channel->start(
        [&](MessageChannel::Frame& frame) {
          std::lock_guard<std::mutex> lock(mutex);
          if (frame.route == 9) {
            size = frame.payload.getSize();
            const auto* bytes = static_cast<const std::uint8_t*>(frame.payload.getData());
            // Byte i of the pattern is i % 251, so it runs up to 250, restarts at index 251 and
            // ends with 242 at index 268435455. The size is compared first, which keeps the
            // indexing inside a payload that came out too short.
            pattern = size == kLargest && bytes[0] == 0 && bytes[250] == 250 && bytes[251] == 0 &&
                      bytes[size - 1] == std::uint8_t((size - 1) % 251);
          } else {
            after = textOf(frame.payload);
          }
          arrived.notify_all();
        },
        [] {});
    std::unique_lock<std::mutex> lock(mutex);
    // Frames arrive in order, so once the small closing frame is here the large one has been
    // handled and its results are set.
    ASSERT_TRUE(arrived.wait_for(lock, 60s, [&] { return !after.empty(); }));
    EXPECT_EQ(size, kLargest);
    EXPECT_TRUE(pattern);
    EXPECT_EQ(after, "after");
    // The callback takes this mutex, so it must not be held while the channel shuts its reader
    // down.
    lock.unlock();
    child.channel.reset();
    EXPECT_EQ(child.process->wait(10000), 0);
  }
  {
    auto child = pluginhost_testing::startChild("sizes");
    ASSERT_TRUE(child.process) << child.error;
    Inbox inbox;
    inbox.start(*child.channel);
    juce::MemoryBlock largest(kLargest, true);
    // The block is otherwise zero, so a 7 reported back shows that the very last byte arrived.
    static_cast<char*>(largest.getData())[kLargest - 1] = 7;
    juce::MemoryBlock tooLarge(kLargest + 1, true);
    // An oversized payload is refused before anything is written, so the channel stays open and
    // the next send works. An oversized header that arrives from the far side closes it instead.
    EXPECT_FALSE(child.channel->send(2, tooLarge));
    // Frees 256 MiB before the largest permitted payload is sent.
    tooLarge.reset();
    EXPECT_TRUE(child.channel->isOpen());
    EXPECT_TRUE(child.channel->send(2, largest));
    ASSERT_TRUE(inbox.waitForFrames(1, 60s));
    // The reply begins with the payload's size, followed by the 7 stored in its last byte.
    EXPECT_EQ(inbox.snapshot()[0].payload, "268435456:7:0");
    child.channel.reset();
    EXPECT_EQ(child.process->wait(10000), 0);
  }
}

TEST(MessageChannelChild, TheEndOfTheChildIsReportedOnce) {
  auto child = pluginhost_testing::startChild("echo");
  ASSERT_TRUE(child.process) << child.error;
  Inbox inbox;
  inbox.start(*child.channel);
  child.process->kill();
  ASSERT_TRUE(inbox.waitForClosure());
  // Leaves time for a second, unwanted report to show up before the count is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(inbox.closureCount(), 1);
  EXPECT_FALSE(child.channel->isOpen());
  EXPECT_FALSE(child.channel->send(1, blockOf("gone")));
}

TEST(MessageChannel, WriterRefusesWhatItMayNotSendAndWritesNothing) {
  // The inboxes outlive the channels, whose readers call them until they stop.
  Inbox host;
  Inbox engine;
  ChannelPair pair;
  host.start(*pair.host);
  engine.start(*pair.engine);
  os::Pipe pipe = os::Pipe::create();
  const int fd = pipe.writeEnd.get();
  // The same descriptor may be listed repeatedly; each mention counts towards the limit of four.
  EXPECT_FALSE(pair.engine->send(1, blockOf("five"), {fd, fd, fd, fd, fd}));
  // The host side sends no descriptors.
  EXPECT_FALSE(pair.host->send(1, blockOf("from the host"), {fd}));
  EXPECT_TRUE(pair.engine->send(1, blockOf("four"), {fd, fd, fd, fd}));
  EXPECT_TRUE(pair.host->send(2, blockOf("plain")));
  ASSERT_TRUE(host.waitForFrames(1));
  ASSERT_TRUE(engine.waitForFrames(1));
  // The first frame to arrive is the first one accepted, so the refused sends left no bytes in the
  // stream.
  EXPECT_EQ(host.snapshot()[0].payload, "four");
  EXPECT_EQ(host.snapshot()[0].handles, 4u);
  EXPECT_EQ(engine.snapshot()[0].payload, "plain");
  EXPECT_TRUE(pair.engine->isOpen());
  EXPECT_TRUE(pair.host->isOpen());
}

TEST(MessageChannel, HandlesLeftInTheFrameAreClosedAfterTheCallback) {
  ChannelPair pair;
  std::atomic<int> kept{-1};
  std::vector<OwnedHandle> taken;
  std::mutex mutex;
  std::condition_variable arrived;
  int frames = 0;
  pair.host->start(
      [&](MessageChannel::Frame& frame) {
        std::lock_guard<std::mutex> lock(mutex);
        if (frame.route == 2) {
          kept = frame.handles[0].get();
          // Moving the handle out of the frame makes the test its owner; the frame of route 1
          // keeps its handle, to be closed once the callback returns.
          taken.push_back(std::move(frame.handles[0]));
        }
        ++frames;
        arrived.notify_all();
      },
      [] {});
  os::Pipe left = os::Pipe::create();
  os::Pipe takenPipe = os::Pipe::create();
  ASSERT_TRUE(pair.engine->send(1, blockOf("leave"), {left.writeEnd.get()}));
  ASSERT_TRUE(pair.engine->send(2, blockOf("take"), {takenPipe.writeEnd.get()}));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return frames == 2; }));
  }
  // With the test's own write ends gone, only the copies that travelled through the channel decide
  // whether each pipe is still open.
  left.writeEnd.reset();
  takenPipe.writeEnd.reset();
  std::vector<std::byte> buffer(8);
  // The copy left in the frame was closed: the pipe is at its end.
  EXPECT_EQ(os::readSome(left.readEnd.get(), buffer), 0u);
  // The copy the callback took still works.
  std::lock_guard<std::mutex> lock(mutex);
  // The explicit length 2 leaves out the terminating zero of the literal.
  os::writeAll(taken[0].get(), std::as_bytes(std::span("ok", 2)));
  EXPECT_EQ(os::readSome(takenPipe.readEnd.get(), buffer), 2u);
}

TEST(MessageChannel, TrySendGivesWayToAWriterThatHoldsTheLock) {
  Inbox host;
  ChannelPair pair;
  // Nobody reads the host's end yet, so a frame far larger than the socket buffers keeps its writer
  // inside send.
  juce::MemoryBlock large(32 * 1024 * 1024, true);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    EXPECT_TRUE(pair.engine->send(1, large));
    done = true;
  });
  // Gives the writer time to fill the socket buffers; the check below confirms that it is still
  // inside send and so holds the lock.
  std::this_thread::sleep_for(200ms);
  ASSERT_FALSE(done.load());
  // trySend returns false at once here. Waiting for the lock would hang the test, since the host's
  // reader starts only on the next line.
  EXPECT_FALSE(pair.engine->trySend(blockOf("ping")));
  host.start(*pair.host);
  // Once the writer has finished, nothing else holds the lock and the same trySend must succeed.
  writer.join();
  EXPECT_TRUE(pair.engine->trySend(blockOf("ping")));
  ASSERT_TRUE(host.waitForFrames(2, 30s));
  // The large frame arrives whole and first, so the refused ping put nothing in the middle of it.
  EXPECT_EQ(host.snapshot()[0].payload.size(), large.getSize());
  // trySend takes no route; its frames arrive on route 0.
  EXPECT_EQ(host.snapshot()[1].route, 0);
  EXPECT_EQ(host.snapshot()[1].payload, "ping");
}

TEST(MessageChannel, AWriteBrokenOffMidFrameClosesTheSendingChannel) {
  Inbox engine;
  ChannelPair pair;
  engine.start(*pair.engine);
  juce::MemoryBlock large(32 * 1024 * 1024, true);
  // Starts as true, so the false checked below can only have come from send.
  std::atomic<bool> result{true};
  std::thread writer([&] { result = pair.engine->send(1, large); });
  std::this_thread::sleep_for(200ms);
  // The host goes away while the frame is half written.
  pair.host.reset();
  writer.join();
  EXPECT_FALSE(result.load());
  EXPECT_FALSE(pair.engine->isOpen());
  ASSERT_TRUE(engine.waitForClosure());
  // The failed write and the reader's end of stream have the same cause, yet they must add up to a
  // single report.
  EXPECT_EQ(engine.closureCount(), 1);
  EXPECT_FALSE(pair.engine->send(1, blockOf("after")));
}

TEST(MessageChannel, StopEndsTheReaderWithoutReportingIt) {
  Inbox engine;
  ChannelPair pair;
  engine.start(*pair.engine);
  pair.engine->stop();
  // A second stop must do no harm.
  pair.engine->stop();
  EXPECT_FALSE(pair.engine->isOpen());
  EXPECT_FALSE(pair.engine->send(1, blockOf("after stop")));
  EXPECT_FALSE(pair.engine->trySend(blockOf("after stop")));
  std::this_thread::sleep_for(50ms);
  // Unlike the loss of the far end, a stop asked for by this side stays silent.
  EXPECT_EQ(engine.closureCount(), 0);
}

TEST(FrameReader, FramesAreDeliveredOnlyWhenCompleteAndBrokenStreamsStayBroken) {
  tessaro::FrameReader reader(true);
  MessageChannel::Frame frame;
  const std::vector<std::byte> bytes = encodeFrame(7, "payload");
  // The frame is a 16-byte header and 7 payload bytes: 22 single bytes each leave it incomplete,
  // and the 23rd completes it.
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    reader.append(std::span(bytes.data() + i, 1));
    EXPECT_EQ(reader.next(frame), tessaro::FrameReader::Status::NeedMore);
  }
  reader.append(std::span(bytes.data() + bytes.size() - 1, 1));
  ASSERT_EQ(reader.next(frame), tessaro::FrameReader::Status::Frame);
  EXPECT_EQ(frame.route, 7);
  EXPECT_EQ(textOf(frame.payload), "payload");
  // Nothing of a delivered frame may stay behind, or the next header would be read from the wrong
  // place.
  EXPECT_EQ(reader.bufferedBytes(), 0u);

  // A frame that names a handle that never came.
  reader.append(encodeFrame(1, "", 1));
  EXPECT_EQ(reader.next(frame), tessaro::FrameReader::Status::Broken);
  // This frame is well formed, but a broken reader no longer knows where frames begin and must not
  // recover.
  reader.append(encodeFrame(1, "fine"));
  EXPECT_EQ(reader.next(frame), tessaro::FrameReader::Status::Broken);

  // Needs a fresh reader, because the first one would report Broken whatever it was given.
  tessaro::FrameReader wrongMagic(true);
  std::vector<std::byte> bad = encodeFrame(1, "x");
  bad[0] = std::byte('X');
  wrongMagic.append(bad);
  EXPECT_EQ(wrongMagic.next(frame), tessaro::FrameReader::Status::Broken);
}

// Zero also stands for refused text, so the result for "0" looks the same as a failure. Nineteen
// digits always fit in 64 bits, the largest being 9999999999999999999. Twenty may not, so they are
// refused by length, even 12345678901234567890, which would fit.
TEST(ParseHandleValue, TakesOnlyPlainDecimalNumbersBelowTwentyDigits) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"", 0},
      {"12a", 0},
      {"-5", 0},
      {"+5", 0},
      {" 5", 0},
      {"1234", 1234},
      {"0", 0},
      {"9999999999999999999", 9999999999999999999ull},
      {"12345678901234567890", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(tessaro::parseHandleValue(text), value) << "'" << text << "'";
}

}  // namespace
