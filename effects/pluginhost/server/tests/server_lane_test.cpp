// One lane inside the plug-in host: its requests, replies and notifications through a real channel,
// and its blocks through the shared region with the engine's own lane ring.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "effects/lanes/tests/plugin_test_support.h"
#include "effects/playback/tests/log_capture.h"
#include "effects/pluginhost/lane_ring.h"
#include "effects/pluginhost/message_values.h"
#include "effects/pluginhost/parameter_layout_block.h"
#include "effects/pluginhost/server/tests/engine_side.h"

namespace {

namespace ch = tessaro::channel;
using pluginhost_testing::EngineSide;
using pluginhost_testing::runMessages;

// The route addresses the lane on the channel and is separate from its lane id, "3" in SetUp,
// which is what the log lines show. The slot in the shared region is a third number, 0 in these
// tests.
constexpr std::int32_t kRoute = 2;

// Matches the plain callback with a context pointer that the ring takes, the context being the
// engine's event pair. The result is true even when the wait ran into its timeout.
bool alwaysWaitOn(void* pair, int timeoutMs) {
  static_cast<tessaro::WakeEventPair*>(pair)->wait(timeoutMs);
  return true;
}

// Fixture with one initialised lane in a server that runs in the test process. Requests and
// replies pass through the channel and need the message thread, which the engine's waiting calls
// run. Audio takes the other path: attach gives the lane a slot and wake-up events, makeRing
// builds the engine's end on the same slot, and runBlock sends blocks through it. A test with
// audio therefore calls load, attach, makeRing and runBlock in that order.
class ServerLaneTest : public ::testing::Test {
 protected:
  // Waits for the hello before sending the init. The init is not answered, so nothing is awaited
  // here; later requests on the route follow it through the same channel.
  void SetUp() override {
    server = std::make_unique<tessaro::PluginHostServer>([] {});
    juce::String error;
    ASSERT_TRUE(server->start(engine.hostArguments(), error)) << error;
    ASSERT_TRUE(engine.waitForType(ch::hello));
    Message init = tessaro::newMessage(ch::init);
    init.setProperty(ch::laneId, "3", nullptr);
    ASSERT_TRUE(engine.send(kRoute, init));
  }

  // The ring goes first because it works on the region's slot and the event pair. The server
  // follows while the engine side, with its channel and region, is still there.
  void TearDown() override {
    ring.reset();
    server.reset();
  }

  Message loadRequest(const juce::String& bundle) {
    Message request = tessaro::newMessage(ch::loadPlugin);
    request.setProperty(ch::pluginDescription, tessaro::toXmlTextVar(describeTestVst3(bundle)), nullptr);
    request.setProperty(ch::requestToken, juce::int64(11), nullptr);
    return request;
  }

  // Loads a bundle and returns the reply with its id, slot and generation. Without a reply the
  // failure is recorded and an empty Message returned, so the optional is never dereferenced while
  // empty.
  Message load(const juce::String& bundle) {
    std::optional<Message> reply = engine.request(kRoute, loadRequest(bundle), {}, 20000);
    EXPECT_TRUE(reply.has_value());
    if (!reply) return Message();
    EXPECT_EQ(reply->getProperty(ch::errorMessage).toString(), "");
    return *reply;
  }

  // Creates a new event pair, keeps one end in the fixture and sends the handles of the other end
  // with the request. The local result owns those handles and lives until the reply is in, so they
  // stay open during the send. A handleCount of 1 leaves out the second event; more than 2 would
  // read past the pair. Each call replaces the fixture's pair, even if the lane then refuses it,
  // so a ring belongs to the last attach made.
  std::optional<Message> attach(int slotIndex, bool restoring = false, int handleCount = 2) {
    std::string error;
    auto created = tessaro::WakeEventPair::create(error);
    events = std::move(created->pair);
    Message request = tessaro::newMessage(ch::attachSharedMemory);
    request.setProperty(ch::slotIndex, slotIndex, nullptr);
    // makeRing passes the same 1 to the LaneRing; change both together.
    request.setProperty(ch::epoch, juce::int64(1), nullptr);
    request.setProperty(ch::restoring, restoring, nullptr);
    std::vector<int> handles;
    for (int i = 0; i < handleCount; ++i) handles.push_back(created->peerHandles[std::size_t(i)].get());
    return engine.request(kRoute, request, handles);
  }

  // The engine's ring on slot 0, offline, so that every block waits for its own output.
  void makeRing() {
    // The ring keeps the address of the events member for waking and for waiting, so the pair has
    // to stay in place as long as the ring exists.
    ring = std::make_unique<LaneRing>(engine.slot(0), 1, &tessaro::WakeEventPair::wakePeer, &events);
    ring->setWaitForHost(&alwaysWaitOn, &events);
    ring->setOfflineRender(true);
    ring->setStallTimeout(5000);
  }

  // Sends one block through the ring and changes it in place. Block numbers rise by one per call
  // across the whole test.
  RingResult runBlock(juce::AudioBuffer<float>& block, bool offline = true) {
    RingResult result;
    ring->process(result, block, {}, blockNumber++, offline);
    return result;
  }

  LogCapture log;
  EngineSide engine;
  std::unique_ptr<tessaro::PluginHostServer> server;
  tessaro::WakeEventPair events;
  std::unique_ptr<LaneRing> ring;
  std::int32_t blockNumber = 0;
};

TEST_F(ServerLaneTest, LoadsAreAnsweredWithSlotGenerationLatencyAndOrder) {
  const Message first = load("TsoGain");
  const juce::String firstId = first.getProperty(ch::pluginId).toString();
  EXPECT_EQ(firstId.length(), 36);
  EXPECT_EQ(tessaro::fromXmlTextVar(first.getProperty(ch::pluginDescription)).name, "TsoGain");
  const ParameterLayout layout = tessaro::parameterLayoutFromValueTree(first.getProperty(ch::parameterLayout));
  EXPECT_NE(layout.findParameterByName("gain"), nullptr);
  EXPECT_NE(layout.findParameterByName("latency"), nullptr);
  // The first load takes slot 0 with generation 1, the second slot 1 with generation 2. Removing
  // the first frees slot 0, which the third load gets with generation 3.
  EXPECT_EQ(int(first.getProperty(ch::pluginSlot)), 0);
  EXPECT_EQ(juce::int64(first.getProperty(ch::pluginGeneration)), 1);
  EXPECT_EQ(int(first.getProperty(ch::latency)), 0);
  EXPECT_EQ(first.getProperty(ch::groupOrder).toString(), firstId);

  Message secondRequest = loadRequest("TsoCrash");
  // Asks for a reply without the layout, and the property is then missing altogether rather than
  // empty.
  secondRequest.setProperty(ch::withoutParameterLayout, true, nullptr);
  const std::optional<Message> second = engine.request(kRoute, secondRequest, {}, 20000);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->hasProperty(ch::parameterLayout));
  EXPECT_EQ(int(second->getProperty(ch::pluginSlot)), 1);
  EXPECT_EQ(juce::int64(second->getProperty(ch::pluginGeneration)), 2);
  const juce::String secondId = second->getProperty(ch::pluginId).toString();
  EXPECT_EQ(second->getProperty(ch::groupOrder).toString(), firstId + " " + secondId);

  Message removal = tessaro::newMessage(ch::removePlugin);
  removal.setProperty(ch::pluginId, firstId, nullptr);
  const std::optional<Message> removed = engine.request(kRoute, removal);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->getProperty(ch::errorMessage).toString(), "");
  EXPECT_EQ(removed->getProperty(ch::groupOrder).toString(), secondId);
  const Message third = load("TsoHang");
  EXPECT_EQ(int(third.getProperty(ch::pluginSlot)), 0);
  // Generations keep counting when a slot is reused, so a word or event meant for the removed
  // plug-in cannot be taken for its successor in slot 0.
  EXPECT_EQ(juce::int64(third.getProperty(ch::pluginGeneration)), 3);

  // A request without a description: answered with the error and the group's order, its own id kept.
  Message bare = tessaro::newMessage(ch::loadPlugin);
  bare.setProperty(ch::pluginId, "01234567-89ab-cdef-0123-456789abcdef", nullptr);
  const std::optional<Message> refused = engine.request(kRoute, bare);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->getProperty(ch::errorMessage).toString(), "Missing plugin description argument");
  EXPECT_EQ(refused->getProperty(ch::pluginId).toString(), "01234567-89ab-cdef-0123-456789abcdef");
  // The group's order: the new plug-in went into the first free slot after the remaining one.
  EXPECT_EQ(refused->getProperty(ch::groupOrder).toString(), secondId + " " + third.getProperty(ch::pluginId).toString());
}

TEST_F(ServerLaneTest, AnAsynchronousLoadIsAnsweredOnceItsInstanceArrives) {
  Message request = tessaro::newMessage(ch::loadPluginAsync);
  request.setProperty(ch::pluginDescription, tessaro::toXmlTextVar(describeTestVst3("TsoGain")), nullptr);
  const std::optional<Message> reply = engine.request(kRoute, request, {}, 20000);
  ASSERT_TRUE(reply.has_value());
  // The reply carries the type of the asynchronous request, not that of the plain load, and
  // arrives with the finished slot.
  EXPECT_EQ(reply->getType(), ch::loadPluginAsync);
  EXPECT_EQ(reply->getProperty(ch::errorMessage).toString(), "");
  EXPECT_EQ(int(reply->getProperty(ch::pluginSlot)), 0);
}

TEST_F(ServerLaneTest, StatesDecodeWholeOrAreRefusedAndUnknownPluginsAreNamed) {
  const Message loaded = load("TsoGain");
  const juce::String id = loaded.getProperty(ch::pluginId).toString();
  Message getState = tessaro::newMessage(ch::getState);
  getState.setProperty(ch::pluginId, id, nullptr);
  const std::optional<Message> state = engine.request(kRoute, getState);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->getProperty(ch::errorMessage).toString(), "");
  const std::optional<juce::MemoryBlock> bytes = tessaro::fromBase64Var(state->getProperty(ch::memoryBlock));
  ASSERT_TRUE(bytes && bytes->getSize() > 0);

  // A state whose text breaks off: refused, and the plug-in keeps its values.
  Message setValue = tessaro::newMessage(ch::getParameterValue);
  setValue.setProperty(ch::pluginId, id, nullptr);
  setValue.setProperty(ch::parameterId, "gain", nullptr);
  Message broken = tessaro::newMessage(ch::setState);
  broken.setProperty(ch::pluginId, id, nullptr);
  // Eight characters of the real state followed by "*", which is not a Base64 character. The start
  // is genuine, so a decoder that kept what it had read so far would hand the plug-in a truncated
  // state.
  broken.setProperty(ch::memoryBlock, tessaro::toBase64Var(*bytes).toString().substring(0, 8) + "*", nullptr);
  const std::optional<Message> refused = engine.request(kRoute, broken);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->getProperty(ch::errorMessage).toString(), "The plugin state is not valid Base64");
  const std::optional<Message> value = engine.request(kRoute, setValue);
  ASSERT_TRUE(value.has_value());
  EXPECT_DOUBLE_EQ(double(value->getProperty(ch::value)), 0.5);

  Message setState = tessaro::newMessage(ch::setState);
  setState.setProperty(ch::pluginId, id, nullptr);
  setState.setProperty(ch::memoryBlock, state->getProperty(ch::memoryBlock), nullptr);
  const std::optional<Message> applied = engine.request(kRoute, setState);
  ASSERT_TRUE(applied.has_value());
  EXPECT_EQ(applied->getProperty(ch::errorMessage).toString(), "");
  EXPECT_FALSE(applied->hasProperty(ch::memoryBlock));  // the engine has what it sent

  Message unknown = tessaro::newMessage(ch::getState);
  const juce::String other = juce::Uuid().toDashedString();
  unknown.setProperty(ch::pluginId, other, nullptr);
  const std::optional<Message> notFound = engine.request(kRoute, unknown);
  ASSERT_TRUE(notFound.has_value());
  EXPECT_EQ(notFound->getProperty(ch::errorMessage).toString(), "No plugin found for plugin id " + other);
  // A failed request still returns the id it asked for, with an empty state beside the error.
  EXPECT_EQ(notFound->getProperty(ch::memoryBlock).toString(), "");
  EXPECT_EQ(notFound->getProperty(ch::pluginId).toString(), other);

  Message cpu = tessaro::newMessage(ch::getProcessCpuPerformancePerPlugin);
  const std::optional<Message> loads = engine.request(kRoute, cpu);
  ASSERT_TRUE(loads.has_value());
  // One child for the one loaded plug-in. The ids are compared as Uuid values, so it does not
  // matter whether the text has dashes.
  ASSERT_EQ(loads->getNumChildren(), 1);
  EXPECT_EQ(loads->getChild(0).getType().toString(), "plugin");
  EXPECT_EQ(juce::Uuid(loads->getChild(0).getProperty(ch::pluginId).toString()), juce::Uuid(id));
}

TEST_F(ServerLaneTest, AttachingNeedsAValidSlotAndTwoEventsAndHappensOnce) {
  // The order of the attempts matters: the two refused ones must leave the lane unattached, or the
  // valid attach after them would fail as a second one.
  const std::optional<Message> badSlot = attach(5);
  ASSERT_TRUE(badSlot.has_value());
  EXPECT_EQ(badSlot->getProperty(ch::errorMessage).toString(), "Invalid lane slot");
  const std::optional<Message> oneEvent = attach(0, false, 1);
  ASSERT_TRUE(oneEvent.has_value());
  EXPECT_EQ(oneEvent->getProperty(ch::errorMessage).toString(), "Expected two wake-up events");
  const std::optional<Message> attached = attach(0);
  ASSERT_TRUE(attached.has_value());
  EXPECT_EQ(attached->getProperty(ch::errorMessage).toString(), "");
  const std::optional<Message> again = attach(0);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->getProperty(ch::errorMessage).toString(), "The lane already has shared memory");
  EXPECT_EQ(log.count("Cannot attach shared memory: The lane already has shared memory (for lane 3)"), 1);
  // The first attachment's lane thread still runs.
  const std::uint32_t before = tessaro::sharedLoad(engine.slot(0)->progress);
  for (int i = 0; i < 100 && tessaro::sharedLoad(engine.slot(0)->progress) == before; ++i) runMessages(5);
  EXPECT_NE(tessaro::sharedLoad(engine.slot(0)->progress), before);
  EXPECT_EQ(tessaro::sharedLoad(engine.slot(0)->priorityState) == 1 || tessaro::sharedLoad(engine.slot(0)->priorityState) == 2,
            true);
  EXPECT_EQ(tessaro::sharedLoadSigned(engine.slot(0)->workgroupState), 2);

  Message detach = tessaro::newMessage(ch::detachSharedMemory);
  const std::optional<Message> detached = engine.request(kRoute, detach);
  ASSERT_TRUE(detached.has_value());
  // The detach is confirmed by sending the request back unchanged.
  EXPECT_TRUE(detached->isEquivalentTo(detach));
}

TEST_F(ServerLaneTest, BlocksRunThroughThePluginsWithTheEnginesEventsAndSwitches) {
  const Message loaded = load("TsoGain");
  // The generation travels as a 64-bit integer and is narrowed to the 32 bits that ring words and
  // events use.
  const auto generation = std::uint32_t(juce::int64(loaded.getProperty(ch::pluginGeneration)));
  const int pluginSlot = loaded.getProperty(ch::pluginSlot);
  ASSERT_TRUE(attach(0).has_value());
  makeRing();

  // Not enabled yet: the plug-in passes the block unchanged.
  auto block = constantBlock(1.0f);
  EXPECT_EQ(runBlock(block).outcome, RingOutcome::Wet);
  EXPECT_FLOAT_EQ(block.getSample(0, 10), 1.0f);
  // A plug-in word of another generation changes nothing.
  ring->setPluginWord(pluginSlot, generation + 1, true);
  block = constantBlock(1.0f);
  runBlock(block);
  EXPECT_FLOAT_EQ(block.getSample(0, 10), 1.0f);
  ring->setPluginWord(pluginSlot, generation, true);
  block = constantBlock(1.0f);
  runBlock(block);
  // Switched on at last, the plug-in applies its default gain: 1.0 times 0.5.
  EXPECT_FLOAT_EQ(block.getSample(0, 10), 0.5f);
  // The current-plugin word names the plug-in that processed last, outside its call.
  EXPECT_EQ(tessaro::sharedLoad(engine.slot(0)->currentPlugin), generation * 2);

  // Sets parameter 0, the gain, to 0.25. It is pushed before the block and already applies to it:
  // 1.0 times 0.25.
  ASSERT_TRUE(ring->pushEvent({generation, 0, 0.25f}));
  block = constantBlock(1.0f);
  runBlock(block);
  EXPECT_FLOAT_EQ(block.getSample(0, 10), 0.25f);
  // The lane acknowledges its events at the end of the pass that completed the block, a moment after
  // the block is seen done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The loop sleeps and runs no messages, so the acknowledgement has to come without the message
  // thread.
  while (!ring->eventsAcknowledged(ring->eventWriteIndex()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(ring->eventsAcknowledged(ring->eventWriteIndex()));
}

TEST_F(ServerLaneTest, ARestoringLaneSkipsBlocksAndKeepsItsEventsForLater) {
  const Message loaded = load("TsoGain");
  const auto generation = std::uint32_t(juce::int64(loaded.getProperty(ch::pluginGeneration)));
  // Attached as restoring, the lane answers the attach but processes nothing until laneRestored
  // arrives.
  ASSERT_TRUE(attach(0, true).has_value());
  makeRing();
  ring->setPluginWord(loaded.getProperty(ch::pluginSlot), generation, true);
  // The same parameter three times while the lane cannot process: held once, with the last value.
  for (float value : {0.9f, 0.8f, 0.75f}) ASSERT_TRUE(ring->pushEvent({generation, 0, value}));
  ring->wakeHost();
  auto block = constantBlock(1.0f);
  const RingResult skipped = runBlock(block);
  EXPECT_EQ(skipped.outcome, RingOutcome::HostSkipped);
  // Held events stay unacknowledged because they have not reached the plug-in yet. Acknowledging
  // them here would report values as applied that are still waiting.
  EXPECT_FALSE(ring->eventsAcknowledged(ring->eventWriteIndex()));

  // Ends the restoring state. The test waits for the reply before it sends the next block, which
  // would otherwise race with the switch and could be skipped as well.
  const std::optional<Message> restored = engine.request(kRoute, tessaro::newMessage(ch::laneRestored));
  ASSERT_TRUE(restored.has_value());
  block = constantBlock(1.0f);
  const RingResult processed = runBlock(block);
  EXPECT_EQ(processed.outcome, RingOutcome::Wet);
  // Faded in from the dry block before, then the plug-in's output with the held value.
  EXPECT_EQ(processed.crossfadeLength, 128);
  // Sample 500 lies well behind the 128 samples of the fade, so it shows the plain output: 1.0
  // times the last held value, 0.75. The values 0.9 and 0.8 leave no trace.
  EXPECT_FLOAT_EQ(block.getSample(0, 500), 0.75f);
}

TEST_F(ServerLaneTest, AnIdleLaneStillAcknowledgesAndShowsProgress) {
  // No plug-in is loaded and no ring is made, so the lane has neither blocks nor events to work
  // on.
  ASSERT_TRUE(attach(0).has_value());
  tessaro::LaneSlot* slot = engine.slot(0);
  const std::uint32_t progress = tessaro::sharedLoad(slot->progress);
  const std::uint32_t loops = tessaro::sharedLoad(engine.region.header->hostLoopCount);
  // Waits for two steps rather than one, which shows that an idle lane keeps coming round and does
  // not just finish a single pass.
  for (int i = 0; i < 100 && tessaro::sharedLoad(slot->progress) < progress + 2; ++i) runMessages(10);
  EXPECT_GE(tessaro::sharedLoad(slot->progress), progress + 2);
  EXPECT_GT(tessaro::sharedLoad(engine.region.header->hostLoopCount), loops);
  // With no events waiting, the acknowledged index has caught up with the read index.
  EXPECT_EQ(tessaro::sharedLoad(slot->events.ackIndex), tessaro::sharedLoad(slot->events.readIndex));
}

TEST_F(ServerLaneTest, RequestsBeyondTheQueueAreDroppedWhileTheMessageThreadIsBusy) {
  // Requests queue for the message thread, which does not run while they are sent.
  std::vector<juce::Uuid> sent;
  // No plug-in is loaded and no plug-in id is given, but each request that gets into the queue is
  // still answered, so answers can be counted.
  for (int i = 0; i < 300; ++i) {
    Message request = tessaro::newMessage(ch::getParameterValue);
    request.setProperty(ch::parameterId, "gain", nullptr);
    ASSERT_TRUE(engine.send(kRoute, request));
    sent.push_back(tessaro::messageUuidOf(request));
  }
  // Wait for the reader to take every frame in, without running the message thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Waiting now runs the message thread and drains the queue. The loop ends once 200 ms pass
  // without another answer. Of the 300 requests 255 are answered and 45 are dropped without a
  // reply.
  int answered = 0;
  while (engine.waitFor([](const auto& f) { return f.message.getType() == ch::getParameterValue; }, 200)) ++answered;
  EXPECT_EQ(answered, 255);
}

TEST_F(ServerLaneTest, ASecondInitAndUnknownRequestsAreLoggedWithoutAnswer) {
  Message init = tessaro::newMessage(ch::init);
  init.setProperty(ch::laneId, "3", nullptr);
  ASSERT_TRUE(engine.send(kRoute, init));
  ASSERT_TRUE(engine.send(kRoute, tessaro::newMessage("frobnicate")));
  // The unknown request was sent last, so once its log line appears the second init before it has
  // been dealt with too, and both counts can be checked.
  for (int i = 0; i < 100 && log.count("Unkown message: ") == 0; ++i) runMessages(5);
  EXPECT_EQ(log.count("Ignoring a second init message (for lane 3)"), 1);
  // The text must match the server's log letter for letter. The rejected message follows the
  // prefix as XML.
  EXPECT_EQ(log.count("Unkown message: <?xml"), 1);
  // A hello may still be queued from the start and is let through. Anything else within 50 ms
  // would be an unexpected answer.
  EXPECT_FALSE(engine.waitFor([](const auto& f) { return f.message.getType() != ch::hello; }, 50).has_value());
}

}  // namespace
