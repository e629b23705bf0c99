/*
 * Turns the command line into owned descriptors, maps and checks the shared region, starts the
 * channel and then dispatches frames by route. Frames arrive on the channel's reader thread; lane
 * removals and ping answers are posted to JUCE's message thread with weak references, so a posted
 * call that finds the server gone does nothing. Both threads use the connections map, which
 * connectionsMutex guards. The region has to be checked before the channel starts, because each
 * lane's connection is built on the region view.
 */
#include "effects/pluginhost/server/plugin_host_server.h"

#include <unistd.h>

#include <climits>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/realtime/audio_thread_priority.h"
#include "effects/foundation/realtime/audio_workgroup.h"
#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"
#include "effects/foundation/vocabulary/plugin_host_options.h"
#include "effects/playback/plugin_editor_windows.h"
#include "effects/pluginhost/build_identity.h"
#include "effects/pluginhost/message.h"

namespace tessaro {
namespace {

namespace ch = channel;

// The rest of the first argument that starts with the prefix; empty when none does.
juce::String valueOf(const juce::StringArray& arguments, const juce::String& prefix) {
  // The first match wins when an option is repeated, and an option with nothing after its prefix
  // reads the same as an absent one.
  for (const juce::String& argument : arguments)
    if (argument.startsWith(prefix)) return argument.substring(prefix.length());
  return {};
}

// A descriptor number of the command line; 0 (none) when it is not one.
int handleOf(const juce::String& text) {
  // A number above INT_MAX, such as 2147483648, becomes 0 instead of being cut down to some other
  // descriptor's number.
  const std::uint64_t value = parseHandleValue(text.toStdString());
  return value > std::uint64_t(INT_MAX) ? 0 : int(value);
}

void closeHandle(int handle) {
  // The OwnedHandle lives only within the if statement, so the descriptor is closed at once.
  if (handle != 0) OwnedHandle closing(handle);
}

}  // namespace

// Channel text "5,6" and region text "7:4096" give read 5, write 6, region 7 and size 4096.
// Nothing is owned yet: on an error, the numbers read so far stay in the result so that
// parseArguments can close them.
PluginHostServer::ArgumentValues PluginHostServer::readArgumentValues(const juce::StringArray& commandLine) {
  ArgumentValues values;
  const juce::String channelText = valueOf(commandLine, host_options::pluginHostChannel);
  const juce::String regionText = valueOf(commandLine, host_options::pluginHostRegion);
  if (channelText.isEmpty() || !regionText.containsChar(':')) {
    values.error = "Expected " + host_options::pluginHostChannel + "<handle> and " + host_options::pluginHostRegion +
                   "<handle>:<size>";
    return values;
  }
  values.readHandle = handleOf(channelText.upToFirstOccurrenceOf(",", false, false));
  values.writeHandle = channelText.containsChar(',') ? handleOf(channelText.fromFirstOccurrenceOf(",", false, false)) : 0;
  // A channel text without a comma ends here too. The region text has not been read yet, so
  // regionHandle is still 0.
  if (values.writeHandle == 0) {
    values.error = "Expected a read and a write handle for the channel";
    return values;
  }
  values.regionHandle = handleOf(regionText.upToFirstOccurrenceOf(":", false, false));
  // A negative size wraps to a huge unsigned value and fails the upper limit below; text without
  // digits gives 0 and fails the lower one.
  values.regionSize = std::uint64_t(regionText.fromFirstOccurrenceOf(":", false, false).getLargeIntValue());
  if (values.readHandle == 0 || values.regionHandle == 0 || values.regionSize < 1 ||
      values.regionSize > kLargestRegionSize)
    values.error = "Invalid plugin host handles";
  return values;
}

std::optional<PluginHostServer::Arguments> PluginHostServer::parseArguments(const juce::StringArray& commandLine,
                                                                            juce::String& error) {
  const ArgumentValues values = readArgumentValues(commandLine);
  if (values.error.isNotEmpty()) {
    closeHandle(values.readHandle);
    closeHandle(values.writeHandle);
    closeHandle(values.regionHandle);
    error = values.error;
    return std::nullopt;
  }
  // From here the descriptors have owners, so a later failure needs no closing by hand.
  Arguments arguments;
  arguments.readHandle = OwnedHandle(values.readHandle);
  arguments.writeHandle = OwnedHandle(values.writeHandle);
  arguments.regionHandle = OwnedHandle(values.regionHandle);
  arguments.regionSize = values.regionSize;
  return arguments;
}

// When start fails, the partly started server is destroyed on return, so the destructor has to
// cope with a channel or region that was never set.
std::unique_ptr<PluginHostServer> PluginHostServer::create(const juce::StringArray& commandLine,
                                                           std::function<void()> onQuit, juce::String& error) {
  std::optional<Arguments> arguments = parseArguments(commandLine, error);
  if (!arguments) return nullptr;
  auto server = std::make_unique<PluginHostServer>(std::move(onQuit));
  if (!server->start(std::move(*arguments), error)) return nullptr;
  return server;
}

PluginHostServer::PluginHostServer(std::function<void()> onQuit_) : onQuit(std::move(onQuit_)) {}

// The order matters. The channel is stopped without connectionsMutex held, as onFrame may be
// waiting for it. Connections go while the channel object and the region still exist, because they
// send through the one and hold a view of the other. Clearing masterReference makes calls still
// queued on the message thread find no server.
PluginHostServer::~PluginHostServer() {
  if (channel != nullptr) channel->stop();
  {
    std::lock_guard<std::mutex> lock(connectionsMutex);
    connections.clear();
  }
  masterReference.clear();
  channel.reset();
  region.reset();
  onQuit = nullptr;
}

// On false the error is set, and what was already opened stays in the members for the destructor
// to release.
bool PluginHostServer::start(Arguments arguments, juce::String& error) {
  std::string mapError;
  region = SharedMemoryRegion::openInherited(std::move(arguments.regionHandle), arguments.regionSize, mapError);
  if (!region) {
    error = mapError;
    return false;
  }
  regionView = checkSharedRegion(region->data(), region->size());
  if (regionView.empty()) {
    error = "The shared memory region does not match this helper's layout";
    return false;
  }
  // Written only once the layout is accepted, and before the hello, so the process id is in the
  // region when the engine first hears from this process.
  sharedStore(regionView.header->hostPid, std::uint32_t(::getpid()));
  if (!disableProcessPowerThrottling())
    TSO_LOG(LogLevel::Warn, "The plugin host could not opt out of App Nap or power throttling");

  // The member is assigned before start is called, because the handlers may run from then on and
  // their answers go out through it.
  channel = std::make_unique<MessageChannel>(std::move(arguments.readHandle), std::move(arguments.writeHandle), true);
  channel->start([this](MessageChannel::Frame& frame) { onFrame(frame); }, [this] { requestQuit(); });

  Message hello = newMessage(ch::hello);
  hello.setProperty(ch::pid, juce::int64(::getpid()), nullptr);
  hello.setProperty(ch::buildId, buildIdentity(), nullptr);
  if (!channel->send(0, toPayload(hello))) {
    error = "The engine did not take the hello";
    return false;
  }
  return true;
}

// The frame belongs to the reader, so whatever has to outlast this call is copied or moved out of
// it.
void PluginHostServer::onFrame(MessageChannel::Frame& frame) {
  if (frame.route == 0) {
    handleControlMessage(frame.payload);
    return;
  }
  const std::optional<Message> message = readMessage(frame.payload);
  if (!message) {
    TSO_LOG(LogLevel::Error, "Invalid message from the engine");
    return;
  }
  // Removal is posted because it unloads plug-ins, which belongs on the message thread. The route
  // stays in the map until the posted call runs, so frames that arrive before then still reach the
  // old connection.
  if (message->getType() == ch::removeLane) {
    juce::WeakReference<PluginHostServer> self(this);
    juce::MessageManager::callAsync([self, route = frame.route, payload = frame.payload] {
      if (auto* server = self.get()) server->removeLane(route, payload);
    });
    return;
  }
  // Held through handleFrame as well, so removeLane cannot take the connection away while it is
  // handling a message.
  std::lock_guard<std::mutex> lock(connectionsMutex);
  const auto found = connections.find(frame.route);
  if (found == connections.end()) {
    // Only init may open a route. It is used up by creating the connection; an init on a route
    // that already has one goes to that connection like any other message.
    if (message->getType() != ch::init) {
      TSO_LOG(LogLevel::Error, "Message for a lane that has no init yet: " + message->getType().toString());
      return;
    }
    const std::int32_t route = frame.route;
    connections.emplace(route, std::make_unique<ServerConnection>(
                                   [this, route](const juce::MemoryBlock& payload) { return sendOnRoute(route, payload); },
                                   regionView, message->getProperty(ch::laneId).toString()));
    return;
  }
  found->second->handleFrame(*message, std::move(frame.handles));
}

// Runs on the reader thread; what has to happen on the message thread is posted from here.
// Unreadable payloads and unknown types are ignored without an answer.
void PluginHostServer::handleControlMessage(const juce::MemoryBlock& payload) {
  const std::optional<Message> message = readMessage(payload);
  if (!message) return;
  const juce::Identifier type = message->getType();
  if (type == ch::hostPing) {
    // The pong goes out from the message thread, so it also shows that the message loop is still
    // turning; a blocked loop delays it.
    juce::WeakReference<PluginHostServer> self(this);
    juce::MessageManager::callAsync([self, sequence = message->getProperty(ch::sequence)] {
      if (auto* server = self.get()) server->sendPong(sequence);
    });
  } else if (type == ch::workgroupChanged) {
    refreshWorkgroup();
  } else if (type == ch::quit) {
    requestQuit();
  } else if (type == ch::setPluginEditorsHidden) {
    PluginEditorWindows::setHidden(bool(message->getProperty(ch::hidden)));
  } else if (type == ch::bringPluginEditorsToFront) {
    juce::MessageManager::callAsync([] { PluginEditorWindows::bringAllToFront(); });
  }
}

// The sequence value is sent back unchanged, which lets the engine match the pong to its ping: 7
// comes back as 7.
void PluginHostServer::sendPong(const juce::var& sequence) {
  Message pong = newMessage(ch::hostPong);
  pong.setProperty(ch::sequence, sequence, nullptr);
  if (channel != nullptr) channel->send(0, toPayload(pong));
}

// The connection is moved out under the lock and destroyed after it, so the reader thread can go
// on serving other lanes during a slow unload. The request itself is sent back as the answer, and
// only after the teardown, so its arrival means the lane is gone.
void PluginHostServer::removeLane(std::int32_t route, const juce::MemoryBlock& payload) {
  std::unique_ptr<ServerConnection> connection;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex);
    const auto found = connections.find(route);
    if (found != connections.end()) {
      connection = std::move(found->second);
      connections.erase(found);
    }
  }
  // Stops the lane's thread and unloads its plug-ins, outside the lock.
  connection.reset();
  // Answered also when the route had no connection.
  if (const std::optional<Message> request = readMessage(payload)) sendOnRoute(route, toPayload(*request));
}

void PluginHostServer::requestQuit() {
  // A quit message and the closing of the channel can both lead here; the exchange lets only the
  // first caller through.
  if (quitting.exchange(true)) return;
  if (onQuit) onQuit();
}

// A failure is logged and nothing else changes, so the server keeps running.
void PluginHostServer::refreshWorkgroup() {
  std::string reason;
  if (!fetchEngineAudioWorkgroup(reason))
    TSO_LOG(LogLevel::Error, "Cannot get the engine's audio workgroup: " + juce::String(reason));
}

// False when there is no channel or the channel does not take the payload.
bool PluginHostServer::sendOnRoute(std::int32_t route, const juce::MemoryBlock& payload) {
  return channel != nullptr && channel->send(route, payload);
}

}  // namespace tessaro
