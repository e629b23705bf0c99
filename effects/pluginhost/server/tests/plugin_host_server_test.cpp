// The plug-in host server in the test's own process, reached through a real channel and region:
// start-up, control messages, lane routing and the command line it reads.
#include <unistd.h>

#include <gtest/gtest.h>

#include "effects/playback/tests/log_capture.h"
#include "effects/pluginhost/build_identity.h"
#include "effects/pluginhost/server/tests/engine_side.h"

namespace {

namespace ch = tessaro::channel;
using pluginhost_testing::EngineSide;
using pluginhost_testing::runMessages;
using tessaro::PluginHostServer;

// Fixture that runs the server inside the test process, with EngineSide holding the other end of
// the channel and the shared region. Tests call startServer first, send control messages on route
// 0 or lane messages on other routes, and run the message thread through runMessages or the
// engine's waiting calls. Results show up as replies, log lines or the quit count. The server is
// the last member and so is destroyed first, while the region, the channel, the log and the
// counter its callback uses still exist.
class PluginHostServerTest : public ::testing::Test {
 protected:
  void startServer() {
    server = std::make_unique<PluginHostServer>([this] { ++quits; });
    juce::String error;
    ASSERT_TRUE(server->start(engine.hostArguments(), error)) << error;
  }

  LogCapture log;
  EngineSide engine;
  std::atomic<int> quits{0};
  std::unique_ptr<PluginHostServer> server;
};

TEST_F(PluginHostServerTest, StartRegistersTheHostAndSaysHello) {
  startServer();
  // The process id is in the region header as soon as start returns, before any message has been
  // run. Server and test share one process, hence getpid on both sides.
  EXPECT_EQ(tessaro::sharedLoad(engine.region.header->hostPid), std::uint32_t(::getpid()));
  const std::optional<Message> hello = engine.waitForType(ch::hello);
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(juce::int64(hello->getProperty(ch::pid)), juce::int64(::getpid()));
  EXPECT_EQ(hello->getProperty(ch::buildId).toString(), tessaro::buildIdentity());
  EXPECT_EQ(tessaro::buildIdentity().length(), 16);
}

TEST_F(PluginHostServerTest, PingsAreAnsweredFromTheMessageThread) {
  startServer();
  Message ping = tessaro::newMessage(ch::hostPing);
  ping.setProperty(ch::sequence, 7, nullptr);
  ASSERT_TRUE(engine.send(0, ping));
  // Nothing answers while the message thread does not run.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(engine.pendingFrames(), 1u);  // the hello
  const std::optional<Message> pong = engine.waitForType(ch::hostPong);
  ASSERT_TRUE(pong.has_value());
  // The pong repeats the sequence number of the ping but is a message of its own, with a new uuid.
  EXPECT_EQ(int(pong->getProperty(ch::sequence)), 7);
  EXPECT_NE(tessaro::messageUuidOf(*pong), tessaro::messageUuidOf(ping));
}

TEST_F(PluginHostServerTest, QuitAndTheClosedChannelRunTheQuitCallbackOnce) {
  startServer();
  ASSERT_TRUE(engine.send(0, tessaro::newMessage(ch::quit)));
  // Runs messages for at most 500 rounds of 2, and stops as soon as the callback has counted.
  for (int i = 0; i < 500 && quits == 0; ++i) runMessages(2);
  EXPECT_EQ(quits.load(), 1);
  // Losing the channel is a second reason to quit. The count has to stay at 1, since the quit
  // message has already used up the callback.
  engine.channel.reset();
  runMessages(100);
  EXPECT_EQ(quits.load(), 1);
}

TEST_F(PluginHostServerTest, LaneMessagesNeedAnInitAndRemovalIsAlwaysAnswered) {
  startServer();
  Message load = tessaro::newMessage(ch::loadPlugin);
  // This load goes out before any init on route 3. It gets no reply, only the log line counted
  // below, after the later removal has been answered.
  ASSERT_TRUE(engine.send(3, load));
  // A removal of a lane that never existed still gets its request back.
  Message removal = tessaro::newMessage(ch::removeLane);
  removal.setProperty("extra", 5, nullptr);
  const std::optional<Message> removed = engine.request(3, removal);
  ASSERT_TRUE(removed.has_value());
  // The reply equals the request in type and properties, including "extra", a property made up by
  // the test.
  EXPECT_TRUE(removed->isEquivalentTo(removal));
  EXPECT_EQ(log.count("Message for a lane that has no init yet: loadPlugin"), 1);

  // Unknown control messages and undecodable lane frames get no answer.
  ASSERT_TRUE(engine.send(0, tessaro::newMessage("somethingNew")));
  // Two bytes that do not decode as a message. The count of 1 below also shows that the unknown
  // but well-formed control message is not logged as invalid.
  ASSERT_TRUE(engine.channel->send(4, juce::MemoryBlock("\x01\x02", 2)));
  runMessages(100);
  EXPECT_EQ(log.count("Invalid message from the engine"), 1);
  EXPECT_FALSE(engine.waitFor([](const auto& f) { return f.message.getType() != ch::hello; }, 50).has_value());
}

TEST_F(PluginHostServerTest, AWorkgroupRequestIsLoggedAsUnavailable) {
  startServer();
  ASSERT_TRUE(engine.send(0, tessaro::newMessage(ch::workgroupChanged)));
  // The wait looks for the prefix alone, so any reason ends it early. The exact reason is checked
  // afterwards.
  for (int i = 0; i < 100 && log.count("Cannot get the engine's audio workgroup: ") == 0; ++i) runMessages(5);
  EXPECT_EQ(log.count("Cannot get the engine's audio workgroup: No audio workgroups on this platform"), 1);
}

TEST(PluginHostServerStart, ARegionThatIsNotThisBuildsLayoutIsRefused) {
  struct Case {
    const char* what;
    // Breaks one thing in an otherwise valid setup: either the header in the region or the
    // arguments already taken from the engine side.
    std::function<void(EngineSide&, PluginHostServer::Arguments&)> spoil;
    const char* error;
  };
  const Case cases[] = {
      {"version 4", [](EngineSide& e, auto&) { e.region.header->version = 4; },
       "The shared memory region does not match this helper's layout"},
      {"65 slots", [](EngineSide& e, auto&) { e.region.header->slotCount = 65; },
       "The shared memory region does not match this helper's layout"},
      {"a size one byte short of its slots",
       [](EngineSide&, PluginHostServer::Arguments& a) { a.regionSize -= 1; },
       "The shared memory region does not match this helper's layout"},
      {"a size larger than the mapping", [](EngineSide&, PluginHostServer::Arguments& a) { a.regionSize += 4096; },
       "Shared memory region is smaller than expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh region for each case, because some cases overwrite its header.
    EngineSide engine;
    PluginHostServer::Arguments arguments = engine.hostArguments();
    c.spoil(engine, arguments);
    PluginHostServer server({});
    juce::String error;
    EXPECT_FALSE(server.start(std::move(arguments), error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(PluginHostServerArguments, TheCommandLineNamesTwoSocketsAndTheRegion) {
  // Descriptor numbers that are not open in this process, so that closing them is harmless.
  struct Case {
    std::vector<const char*> arguments;
    // An empty text marks a command line that must be accepted. It decides both the expected error
    // and whether a result is expected.
    const char* error;
  };
  const char* usage = "Expected --plugin-host-channel=<handle> and --plugin-host-region=<handle>:<size>";
  // The rows walk along the limits: sizes 1 and 4448320 pass, while 0, -1 and 4448321 are refused.
  // A handle must be a number other than 0 that does not overflow, so "9a5" and the twenty-digit
  // value fail. A region without its colon counts as a usage error, a single channel handle has an
  // error of its own, and unknown options such as "--other" are skipped.
  const Case cases[] = {
      {{"--plugin-host-region=907:64"}, usage},
      {{"--plugin-host-channel=905,906", "--plugin-host-region=90764"}, usage},
      {{"--plugin-host-channel=905", "--plugin-host-region=907:64"}, "Expected a read and a write handle for the channel"},
      {{"--plugin-host-channel=905,906", "--plugin-host-region=907:0"}, "Invalid plugin host handles"},
      {{"--plugin-host-channel=905,906", "--plugin-host-region=907:4448321"}, "Invalid plugin host handles"},
      {{"--plugin-host-channel=905,906", "--plugin-host-region=907:-1"}, "Invalid plugin host handles"},
      {{"--plugin-host-channel=905,906", "--plugin-host-region=0:64"}, "Invalid plugin host handles"},
      {{"--plugin-host-channel=9a5,906", "--plugin-host-region=907:64"}, "Invalid plugin host handles"},
      {{"--plugin-host-channel=905,906", "--plugin-host-region=12345678901234567890:64"}, "Invalid plugin host handles"},
      {{"--plugin-host-channel=905,906", "--plugin-host-region=907:4448320"}, ""},
      {{"--other", "--plugin-host-channel=905,906", "--plugin-host-region=907:1"}, ""},
  };
  for (const Case& c : cases) {
    juce::StringArray arguments;
    for (const char* argument : c.arguments) arguments.add(argument);
    SCOPED_TRACE(arguments.joinIntoString(" "));
    juce::String error;
    std::optional<PluginHostServer::Arguments> parsed = PluginHostServer::parseArguments(arguments, error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(parsed.has_value(), juce::String(c.error).isEmpty());
    if (parsed) {
      // The first number of the channel option is the read handle, the second the write handle.
      EXPECT_EQ(parsed->readHandle.get(), 905);
      EXPECT_EQ(parsed->writeHandle.get(), 906);
      EXPECT_EQ(parsed->regionHandle.get(), 907);
      // Not this process's descriptors: nobody closes them here.
      parsed->readHandle.release();
      parsed->writeHandle.release();
      parsed->regionHandle.release();
    }
  }
}

}  // namespace
