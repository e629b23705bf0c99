#pragma once
// The host side of the plug-in host channel, run by the plug-in host program in host mode: it maps
// and checks the shared audio region it was handed, opens the channel on the two sockets it
// inherited, greets the engine with "hello" and then routes every frame. Route 0 carries control
// messages, which the server handles itself; every other route is one effects lane, served by the
// ServerConnection that the lane's "init" creates and its "removeLane" destroys. When the channel
// closes or "quit" arrives, the quit callback runs once.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <juce_events/juce_events.h>

#include "effects/foundation/process/owned_handle.h"
#include "effects/foundation/process/shared_memory_region.h"
#include "effects/pluginhost/message_channel.h"
#include "effects/pluginhost/server/server_connection.h"
#include "effects/pluginhost/shared_region.h"

namespace tessaro {

class PluginHostServer {
 public:
  struct Arguments {
    OwnedHandle readHandle;
    OwnedHandle writeHandle;
    OwnedHandle regionHandle;
    std::uint64_t regionSize = 0;  // 1 to 4448320
  };

  // What the command line names, as numbers (0: none); the error is empty when they are usable.
  struct ArgumentValues {
    int readHandle = 0;
    int writeHandle = 0;
    int regionHandle = 0;
    std::uint64_t regionSize = 0;
    juce::String error;
  };

  // "--plugin-host-channel=<read>,<write>" and "--plugin-host-region=<descriptor>:<size>" read as
  // numbers; descriptor numbers are decimal digits only, fewer than 20, and fit an int.
  static ArgumentValues readArgumentValues(const juce::StringArray& commandLine);
  // The same taken over as descriptors. On failure none, the error set, and every descriptor parsed
  // so far closed.
  static std::optional<Arguments> parseArguments(const juce::StringArray& commandLine, juce::String& error);
  // Parses, constructs and starts; empty with the error set when any step fails.
  static std::unique_ptr<PluginHostServer> create(const juce::StringArray& commandLine, std::function<void()> onQuit,
                                                  juce::String& error);

  explicit PluginHostServer(std::function<void()> onQuit);
  ~PluginHostServer();
  PluginHostServer(const PluginHostServer&) = delete;
  PluginHostServer& operator=(const PluginHostServer&) = delete;

  bool start(Arguments arguments, juce::String& error);

  // Reader thread.
  void onFrame(MessageChannel::Frame& frame);
  void handleControlMessage(const juce::MemoryBlock& payload);
  void refreshWorkgroup();
  void requestQuit();
  bool sendOnRoute(std::int32_t route, const juce::MemoryBlock& payload);

  const remote::Region& getRegionView() const noexcept { return regionView; }

 private:
  void sendPong(const juce::var& sequence);
  void removeLane(std::int32_t route, const juce::MemoryBlock& payload);

  std::function<void()> onQuit;
  std::optional<SharedMemoryRegion> region;
  remote::Region regionView;
  std::unique_ptr<MessageChannel> channel;
  std::mutex connectionsMutex;
  std::map<std::int32_t, std::unique_ptr<ServerConnection>> connections;
  std::atomic<bool> quitting{false};

  JUCE_DECLARE_WEAK_REFERENCEABLE(PluginHostServer)
};

}  // namespace tessaro
