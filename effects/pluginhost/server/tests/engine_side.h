#pragma once
// The engine's end of a plug-in host server that runs in the test's own process: the shared region,
// the channel over two socket pairs, and requests sent on a route whose replies are awaited while
// JUCE's message thread (the test's main thread) keeps running, since the server answers most
// requests there.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "effects/foundation/process/shared_memory_region.h"
#include "effects/foundation/process/wake_event_pair.h"
#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"
#include "effects/pluginhost/message.h"
#include "effects/pluginhost/message_channel.h"
#include "effects/pluginhost/server/plugin_host_server.h"
#include "effects/pluginhost/shared_region.h"

namespace pluginhost_testing {

struct ReceivedFrame {
  std::int32_t route;
  Message message;
};

class EngineSide {
 public:
  explicit EngineSide(std::uint32_t slots = 2, std::uint32_t epoch = 1) {
    std::string error;
    mapping = tessaro::SharedMemoryRegion::create(tessaro::regionSizeFor(slots), error);
    region = tessaro::initSharedRegion(mapping->data(), mapping->size(), slots, epoch);
    juce::String pipeError;
    tessaro::createPipe(hostRead, engineWrite, pipeError);
    tessaro::createPipe(engineRead, hostWrite, pipeError);
    channel = std::make_unique<tessaro::MessageChannel>(std::move(engineRead), std::move(engineWrite), false);
    channel->start(
        [this](tessaro::MessageChannel::Frame& frame) {
          std::optional<Message> message = tessaro::readMessage(frame.payload);
          std::lock_guard<std::mutex> lock(mutex);
          if (message) received.push_back({frame.route, *message});
        },
        [this] {
          std::lock_guard<std::mutex> lock(mutex);
          ++closures;
        });
  }

  // The reader thread ends before the frames it fills go.
  ~EngineSide() { channel.reset(); }

  // The host's ends and a second descriptor of the region, as the host program would get them.
  tessaro::PluginHostServer::Arguments hostArguments() {
    tessaro::PluginHostServer::Arguments arguments;
    arguments.readHandle = std::move(hostRead);
    arguments.writeHandle = std::move(hostWrite);
    juce::String error;
    arguments.regionHandle = tessaro::duplicateInheritable(mapping->nativeHandle(), error);
    arguments.regionSize = mapping->size();
    return arguments;
  }

  bool send(std::int32_t route, const Message& message, const std::vector<int>& handles = {}) {
    return channel->send(route, tessaro::toPayload(message), handles);
  }

  // The first frame that matches, taken out; JUCE's message loop runs while waiting.
  std::optional<ReceivedFrame> waitFor(const std::function<bool(const ReceivedFrame&)>& matches, int timeoutMs = 5000) {
    const std::uint32_t end = juce::Time::getMillisecondCounter() + std::uint32_t(timeoutMs);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = received.begin(); it != received.end(); ++it) {
          if (!matches(*it)) continue;
          ReceivedFrame found = *it;
          received.erase(it);
          return found;
        }
      }
      if (juce::Time::getMillisecondCounter() >= end) return std::nullopt;
      juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
  }

  std::optional<Message> request(std::int32_t route, const Message& message, const std::vector<int>& handles = {},
                                 int timeoutMs = 5000) {
    if (!send(route, message, handles)) return std::nullopt;
    const juce::Uuid id = tessaro::messageUuidOf(message);
    std::optional<ReceivedFrame> reply = waitFor(
        [&](const ReceivedFrame& frame) { return frame.route == route && tessaro::messageUuidOf(frame.message) == id; },
        timeoutMs);
    if (!reply) return std::nullopt;
    return reply->message;
  }

  std::optional<Message> waitForType(const juce::Identifier& type, int timeoutMs = 5000) {
    std::optional<ReceivedFrame> frame =
        waitFor([&](const ReceivedFrame& candidate) { return candidate.message.getType() == type; }, timeoutMs);
    if (!frame) return std::nullopt;
    return frame->message;
  }

  std::size_t pendingFrames() {
    std::lock_guard<std::mutex> lock(mutex);
    return received.size();
  }

  int closureCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return closures;
  }

  tessaro::LaneSlot* slot(int i) const { return region.slot(i); }

  std::optional<tessaro::SharedMemoryRegion> mapping;
  remote::Region region;
  std::unique_ptr<tessaro::MessageChannel> channel;

 private:
  tessaro::OwnedHandle hostRead, engineWrite, engineRead, hostWrite;
  std::mutex mutex;
  std::deque<ReceivedFrame> received;
  int closures = 0;
};

inline void runMessages(int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds); }

}  // namespace pluginhost_testing
