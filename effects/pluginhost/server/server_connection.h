#pragma once
// One effects lane inside the plug-in host, made by the lane's "init": its plug-in group, the table
// that gives each hosted plug-in its slot and generation on the real-time path, the lane runner
// while the lane has shared memory, and a queue that carries requests from the channel's reader
// thread to JUCE's message thread, where they are handled one at a time in arrival order. Every
// request is answered with its own tree plus the results; the plug-ins' parameter and editor events
// go to the engine as notifications.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <juce_events/juce_events.h>

#include "effects/foundation/process/owned_handle.h"
#include "effects/pluginhost/message.h"
#include "effects/pluginhost/server/lane_runner.h"
#include "effects/pluginhost/server/plugin_group.h"
#include "effects/pluginhost/server/plugin_slot_record.h"
#include "effects/pluginhost/shared_region.h"

class ServerConnection : public juce::AsyncUpdater {
 public:
  static constexpr int kInboxSize = 256;
  using Send = std::function<bool(const juce::MemoryBlock&)>;

  ServerConnection(Send send, remote::Region region, juce::String laneName);
  ~ServerConnection() override;
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // Reader thread, under the server's connections lock.
  void handleFrame(const Message& message, std::vector<tessaro::OwnedHandle> handles);
  void handleAsyncUpdate() override;

  const PluginGroup& getGroup() const noexcept { return *group; }
  bool hasLaneRunner() const noexcept { return laneRunner != nullptr; }

 private:
  void handleAttachSharedMemory(Message request, std::vector<tessaro::OwnedHandle> handles);
  void handleMainThreadMessage(Message request);
  void handleStartLoadingPluginAsync(Message request);
  void startLoadingPlugin(const Message& request, std::function<void(LoadPluginResult)> completion);
  LoadPluginResult loadPlugin(const Message& request);
  void removePlugin(Message request);
  void setPluginGuiVisibility(Message request);
  void getState(Message request);
  void setState(Message request);
  void getProcessCpuPerformance(Message request);
  bool sendMessage(const Message& message);

  void fillLoadPluginReply(Message& reply, const LoadPluginResult& result);
  static void fillPluginResultReply(Message& reply, const PluginResult& result);
  static void fillVisibilityReply(Message& reply, const PluginVisibilityResult& result);
  static void fillStateReply(Message& reply, const GetPluginStateResult& result);
  void addLatency(Message& reply);
  void addGroupOrder(Message& reply);
  void assignPluginSlot(Message& reply, const LoadPluginResult& result);
  void freePluginSlot(const juce::Uuid& id);

  void notifyParameterChanged(const juce::Uuid& id, const Parameter& parameter);
  void notifyEditorClosed(const juce::Uuid& id);
  void notifyEditorMoved(const juce::Uuid& id, juce::Point<int> position);

  // Holds the request's token in the region header's active-request word for its lifetime.
  class ActiveRequest {
   public:
    ActiveRequest(remote::Region region, const Message& request);
    ~ActiveRequest();

   private:
    tessaro::SharedRegionHeader* header;
    std::uint32_t previous = 0;
  };

  Send send;
  const remote::Region region;
  const juce::String laneLabel;
  std::atomic<bool> settingState{false};
  LaneGate gate;
  std::unique_ptr<PluginGroup> group;
  PluginSlotTable pluginSlots;
  std::uint32_t nextGeneration = 1;
  std::unique_ptr<LaneRunner> laneRunner;
  std::array<Message, kInboxSize> inbox;
  juce::AbstractFifo inboxFifo{kInboxSize};
};
