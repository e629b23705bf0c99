// The lane messenger with a sender that plays the host: replies that come before, during and after
// the wait, closures, asynchronous requests and notifications, delivered on the message thread.
#include <thread>

#include <gtest/gtest.h>

#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"
#include "effects/playback/tests/log_capture.h"
#include "effects/pluginhost/client/lane_messenger.h"
#include "effects/pluginhost/client/rate_limited_logger.h"

namespace {

namespace ch = tessaro::channel;
using tessaro::LaneMessenger;

void runMessages(int milliseconds = 20) { juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds); }

// The request as the host answers it: the tree itself with a result added.
juce::MemoryBlock replyTo(const juce::MemoryBlock& payload) {
  std::optional<Message> request = tessaro::readMessage(payload);
  Message reply = request->createCopy();
  reply.setProperty(ch::value, 0.25, nullptr);
  return tessaro::toPayload(reply);
}

// Records what the messenger sends; answers at once from inside the sender when asked to, and can
// fail every send.
struct FakeHost {
  std::mutex mutex;
  std::vector<juce::MemoryBlock> sent;
  std::vector<std::vector<int>> handles;
  bool replyWhileSending = false;
  bool fail = false;
  LaneMessenger* messenger = nullptr;

  LaneMessenger::Sender sender() {
    return [this](const juce::MemoryBlock& payload, const std::vector<int>& frameHandles) {
      if (fail) return false;
      {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(payload);
        handles.push_back(frameHandles);
      }
      if (replyWhileSending) messenger->receive(replyTo(payload));
      return true;
    };
  }
  juce::MemoryBlock lastSent() {
    std::lock_guard<std::mutex> lock(mutex);
    return sent.empty() ? juce::MemoryBlock() : sent.back();
  }
  // Waits on another thread until a request went out, then answers it after the delay.
  std::thread answerLater(int delayMs) {
    return std::thread([this, delayMs] {
      while (lastSent().isEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      messenger->receive(replyTo(lastSent()));
    });
  }
};

struct Messenger {
  FakeHost host;
  LaneMessenger messenger{host.sender()};
  std::vector<Message> asyncReplies, notifications;
  std::vector<juce::Uuid> abandoned;
  bool deliveredOnMessageThread = true;

  Messenger() {
    host.messenger = &messenger;
    messenger.onAsyncReply = [this](const Message& m) { record(asyncReplies, m); };
    messenger.onNotification = [this](const Message& m) { record(notifications, m); };
    messenger.onAsyncAbandoned = [this](const juce::Uuid& id) {
      deliveredOnMessageThread &= juce::MessageManager::getInstance()->isThisTheMessageThread();
      abandoned.push_back(id);
    };
    messenger.open();
  }
  void record(std::vector<Message>& into, const Message& m) {
    deliveredOnMessageThread &= juce::MessageManager::getInstance()->isThisTheMessageThread();
    into.push_back(m);
  }
};

TEST(RateLimitedLogger, WritesOneLinePerIntervalWithTheCallsItStandsFor) {
  LogCapture log;
  tessaro::RateLimitedLogger limited(juce::RelativeTime::milliseconds(200));
  for (int i = 0; i < 3; ++i) limited.writeToLog(tessaro::LogLevel::Warn, "repeated");
  EXPECT_EQ(log.count("[tessaro::RateLimitedLogger::writeToLog] repeated (1)"), 1);
  EXPECT_EQ(log.count("repeated"), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  limited.writeToLog(tessaro::LogLevel::Warn, "repeated");
  EXPECT_EQ(log.count("repeated (3)"), 1);
  // A level the log does not take is counted but not written.
  LogCapture errorsOnly(tessaro::LogLevel::Error);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  limited.writeToLog(tessaro::LogLevel::Warn, "hidden");
  EXPECT_EQ(errorsOnly.count("hidden"), 0);
}

TEST(LaneMessenger, BlockingRequestsGetTheirReplyWhenItComesBeforeOrDuringTheWait) {
  for (const bool duringSend : {true, false}) {
    SCOPED_TRACE(duringSend ? "reply while sending" : "reply from the reader thread");
    Messenger m;
    m.host.replyWhileSending = duringSend;
    std::thread reader;
    if (!duringSend) reader = m.host.answerLater(30);
    const Message request = tessaro::newMessage(ch::getParameterValue);
    const auto started = std::chrono::steady_clock::now();
    const std::optional<Message> reply = m.messenger.sendMessageBlocking(request, 5000, {7, 8});
    if (reader.joinable()) reader.join();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(tessaro::messageUuidOf(*reply), tessaro::messageUuidOf(request));
    EXPECT_EQ(double(reply->getProperty(ch::value)), 0.25);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(m.host.handles.back(), (std::vector<int>{7, 8}));
  }
}

TEST(LaneMessenger, OnlyLongBlockingRequestsCountAsPendingWork) {
  for (const std::int32_t timeoutMs : {2000, 10000, 60000}) {
    SCOPED_TRACE(timeoutMs);
    Messenger m;
    std::uint32_t seen = 0;
    std::thread reader([&] {
      while (m.host.lastSent().isEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      seen = m.messenger.pendingReplyCount();
      m.messenger.receive(replyTo(m.host.lastSent()));
    });
    EXPECT_TRUE(m.messenger.sendMessageBlocking(tessaro::newMessage(ch::getState), timeoutMs).has_value());
    reader.join();
    EXPECT_EQ(seen, timeoutMs >= 10000 ? 1u : 0u);
    EXPECT_EQ(m.messenger.pendingReplyCount(), 0u);
  }
}

TEST(LaneMessenger, ALateReplyIsDroppedAfterTheTimeOut) {
  LogCapture log;
  Messenger m;
  const std::optional<Message> reply = m.messenger.sendMessageBlocking(tessaro::newMessage(ch::getParameterValue), 150);
  EXPECT_FALSE(reply.has_value());
  EXPECT_EQ(log.count("[ERROR]") + log.count("Message timeout reached: getParameterValue"), 2);
  m.messenger.receive(replyTo(m.host.lastSent()));
  runMessages();
  EXPECT_EQ(log.count("[WARN ] [main] [tessaro::RateLimitedLogger::writeToLog] Ignoring reply nobody waits for: "
                      "getParameterValue (1)"), 1);
  EXPECT_TRUE(m.asyncReplies.empty());
}

TEST(LaneMessenger, ClosingReturnsWaitersAtOnceAndAbandonsAsynchronousRequests) {
  LogCapture log;
  Messenger m;
  const Message first = tessaro::newMessage(ch::loadPluginAsync);
  const Message second = tessaro::newMessage(ch::loadPluginAsync);
  ASSERT_TRUE(m.messenger.sendMessageAsync(first));
  ASSERT_TRUE(m.messenger.sendMessageAsync(second));
  EXPECT_EQ(m.messenger.pendingReplyCount(), 2u);
  std::thread closer([&] {
    while (m.messenger.pendingReplyCount() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m.messenger.close();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(m.messenger.sendMessageBlocking(tessaro::newMessage(ch::loadPlugin), 60000).has_value());
  closer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(m.messenger.pendingReplyCount(), 0u);
  EXPECT_EQ(log.count("The plugin host went away while waiting for a reply"), 1);
  EXPECT_TRUE(m.abandoned.empty());  // only on the message thread
  runMessages();
  std::vector<juce::Uuid> expected{tessaro::messageUuidOf(first), tessaro::messageUuidOf(second)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(m.abandoned, expected);
  EXPECT_TRUE(m.deliveredOnMessageThread);
  // A reply to an abandoned request matches nothing any more.
  m.messenger.receive(replyTo(tessaro::toPayload(first)));
  runMessages();
  EXPECT_TRUE(m.asyncReplies.empty());
  EXPECT_EQ(log.count("Ignoring reply nobody waits for: loadPluginAsync"), 1);
  // Closed, nothing goes out; open again, requests go out again.
  EXPECT_FALSE(m.messenger.sendMessageAsync(tessaro::newMessage(ch::loadPluginAsync)));
  EXPECT_FALSE(m.messenger.sendNoReply(tessaro::newMessage(ch::init)));
  m.messenger.open();
  EXPECT_TRUE(m.messenger.sendNoReply(tessaro::newMessage(ch::init)));
}

TEST(LaneMessenger, RepliesAndNotificationsReachTheOwnerOnTheMessageThread) {
  LogCapture log;
  Messenger m;
  const Message request = tessaro::newMessage(ch::loadPluginAsync);
  ASSERT_TRUE(m.messenger.sendMessageAsync(request));
  std::thread reader([&] {
    m.messenger.receive(replyTo(tessaro::toPayload(request)));
    Message moved = tessaro::newMessage(ch::pluginEditorMoved);
    moved.setProperty(ch::editorX, 12, nullptr);
    m.messenger.receive(tessaro::toPayload(moved));
    m.messenger.receive(tessaro::toPayload(tessaro::newMessage(ch::hostPong)));
    m.messenger.receive(juce::MemoryBlock("not a tree", 10));
  });
  reader.join();
  EXPECT_EQ(m.messenger.pendingReplyCount(), 0u);
  EXPECT_TRUE(m.asyncReplies.empty() && m.notifications.empty());
  runMessages();
  ASSERT_EQ(m.asyncReplies.size(), 1u);
  EXPECT_EQ(tessaro::messageUuidOf(m.asyncReplies[0]), tessaro::messageUuidOf(request));
  ASSERT_EQ(m.notifications.size(), 1u);
  EXPECT_EQ(m.notifications[0].getType(), ch::pluginEditorMoved);
  EXPECT_EQ(int(m.notifications[0].getProperty(ch::editorX)), 12);
  EXPECT_TRUE(m.deliveredOnMessageThread);
  EXPECT_EQ(log.count("Ignoring reply nobody waits for: hostPong"), 1);
  EXPECT_EQ(log.count("[ERROR]") + log.count("Invalid message received from the plugin host"), 2);
}

TEST(LaneMessenger, RefusalsAreLoggedAndLeaveNothingPending) {
  LogCapture log;
  {
    Messenger closed;
    closed.messenger.close();
    EXPECT_FALSE(closed.messenger.sendMessageBlocking(tessaro::newMessage(ch::getState), 2000).has_value());
    EXPECT_FALSE(closed.messenger.sendMessageAsync(tessaro::newMessage(ch::loadPluginAsync)));
    EXPECT_TRUE(closed.host.sent.empty());
  }
  EXPECT_EQ(log.count("The plugin host is not available: getState (1)"), 1);
  {
    Messenger failing;
    failing.host.fail = true;
    EXPECT_FALSE(failing.messenger.sendMessageBlocking(tessaro::newMessage(ch::setState), 60000).has_value());
    EXPECT_FALSE(failing.messenger.sendMessageAsync(tessaro::newMessage(ch::loadPluginAsync)));
    EXPECT_FALSE(failing.messenger.sendNoReply(tessaro::newMessage(ch::init)));
    EXPECT_EQ(failing.messenger.pendingReplyCount(), 0u);
    runMessages();
    EXPECT_TRUE(failing.abandoned.empty());
  }
  EXPECT_EQ(log.count("Failed to send message: setState"), 1);
  EXPECT_EQ(log.count("Failed to send message: loadPluginAsync"), 1);
  {
    // A second wait for the same request id is refused; the first still gets its reply.
    Messenger twice;
    const Message request = tessaro::newMessage(ch::getParameterValue);
    std::thread second([&] {
      while (twice.host.lastSent().isEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_FALSE(twice.messenger.sendMessageBlocking(request, 2000).has_value());
      twice.messenger.receive(replyTo(twice.host.lastSent()));
    });
    EXPECT_TRUE(twice.messenger.sendMessageBlocking(request, 5000).has_value());
    second.join();
  }
  EXPECT_EQ(log.count("Message is already waiting for a reply: getParameterValue"), 1);
}

TEST(LaneMessenger, DeliveriesPostedBeforeItsDestructionDoNothing) {
  int delivered = 0;
  {
    Messenger m;
    m.messenger.onAsyncReply = [&](const Message&) { ++delivered; };
    const Message request = tessaro::newMessage(ch::loadPluginAsync);
    ASSERT_TRUE(m.messenger.sendMessageAsync(request));
    m.messenger.receive(replyTo(tessaro::toPayload(request)));
  }
  runMessages();
  EXPECT_EQ(delivered, 0);
}

}  // namespace
