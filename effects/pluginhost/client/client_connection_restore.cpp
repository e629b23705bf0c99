// A lane brought into a restarted plug-in host: its slot bound to the new epoch with fresh wake-up
// events, every plug-in loaded again with its saved state, the lane confirmed complete and the open
// editors reopened; and the states read before a planned restart.
#include "effects/foundation/logging/logger.h"
#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"
#include "effects/pluginhost/client/client_connection.h"
#include "effects/pluginhost/message_values.h"

using tessaro::LogLevel;
namespace ch = tessaro::channel;

namespace {

// Below LaneMessenger::kPendingWorkTimeoutMs (10000), so these requests do not count as pending
// work, while a load or a state with its 60000 ms does.
constexpr int kLaneMessageTimeoutMs = 2000;
constexpr int kLoadTimeoutMs = 60000;
constexpr int kCaptureTimeoutMs = 2000;

}  // namespace

// Returns false when the ring cannot be switched, or a load, a state or the final confirmation
// gets no reply. A plug-in that answers with a load error does not fail the lane: it is marked
// notRestored and reported. attachMutex is held until the lane is Ready.
bool ClientConnection::restore(tessaro::PluginHost::RestoreReport& report) {
  std::unique_lock<std::mutex> attachLock(attachMutex);
  setLaneState(Restoring);
  // Must come before any message, since a closed messenger refuses them all.
  messenger.open();
  sendInit();
  if (attached && !reattachRing(std::uint32_t(report.epoch))) return false;
  // Works on copies, so that stateMutex is not held during loads that may take up to a minute
  // each.
  std::vector<PluginRecord> snapshot = snapshotRecords();
  for (PluginRecord& record : snapshot)
    if (!reloadPlugin(record, report)) return false;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    // Only notRestored is copied back, found by id: a record removed meanwhile stays removed, and
    // other fields changed meanwhile keep their new values.
    for (const PluginRecord& restored : snapshot)
      if (PluginRecord* live = findRecord(restored.pluginId)) live->notRestored = restored.notRestored;
  }
  // Sent after the last plug-in is loaded, because it tells the host that the lane is complete.
  if (attached &&
      !messenger.sendMessageBlocking(tessaro::newMessage(ch::laneRestored), kLaneMessageTimeoutMs).has_value())
    return false;
  for (const PluginRecord& record : snapshot) {
    if (record.notRestored || record.editorVisibility != kEditorShown) continue;
    Message show = tessaro::newMessage(ch::setPluginGuiVisibility);
    tessaro::setPluginId(show, record.pluginId);
    show.setProperty(ch::pluginVisibility, kEditorShown, nullptr);
    if (record.editorPosition) {
      show.setProperty(ch::editorX, record.editorPosition->x, nullptr);
      show.setProperty(ch::editorY, record.editorPosition->y, nullptr);
    }
    // The reply is ignored: an editor that does not open is no reason to fail a lane whose
    // plug-ins already run.
    messenger.sendMessageBlocking(show, kLaneMessageTimeoutMs);
  }
  setLaneState(Ready);
  // Released first, so that the queued loads go out without attachMutex held.
  attachLock.unlock();
  flushQueuedLoads();
  return true;
}

// Moves the lane's existing slot to the new epoch, then asks the new host to attach to it. The
// events are made before the gate closes, so a failure there leaves the ring as it was.
bool ClientConnection::reattachRing(std::uint32_t newEpoch) {
  std::string eventError;
  std::optional<tessaro::WakeEventPair::Created> created = tessaro::WakeEventPair::create(eventError);
  if (!created) {
    TSO_LOG(LogLevel::Error, "Cannot make the lane's wake-up: " + juce::String(eventError));
    return false;
  }
  {
    // While this scope is held, process finds the gate closed and plays its blocks dry, so it
    // cannot use the ring or its events halfway through the switch.
    LaneGate::StructuralScope change(ringGate);
    if (!change) {
      TSO_LOG(LogLevel::Error, "The lane stays busy, cannot switch it to the new plugin host");
      return false;
    }
    attachment->ring->resetForEpoch(std::int32_t(newEpoch));
    attachment->events = std::move(created->pair);
    // These words still hold what the previous host left in the slot; the new one starts from
    // zero.
    tessaro::sharedStore(attachment->slotAddress->currentPlugin, 0);
    tessaro::sharedStore(attachment->slotAddress->priorityState, 0);
    tessaro::sharedStoreSigned(attachment->slotAddress->workgroupState, 0);
  }
  Message request = tessaro::newMessage(ch::attachSharedMemory);
  request.setProperty(ch::slotIndex, attachment->slotIndex, nullptr);
  request.setProperty(ch::epoch, juce::int64(newEpoch), nullptr);
  request.setProperty(ch::restoring, true, nullptr);
  // Plain descriptor numbers, still owned by created, which must live until the message has been
  // sent.
  const std::vector<int> handles{created->peerHandles[0].get(), created->peerHandles[1].get()};
  const std::optional<Message> reply = messenger.sendMessageBlocking(request, kLaneMessageTimeoutMs, handles);
  if (!reply) return false;
  // A reply without this property gives an empty text, which counts as success.
  const juce::String error = reply->getProperty(ch::errorMessage).toString();
  if (error.isNotEmpty()) {
    TSO_LOG(LogLevel::Error, "Cannot reattach the lane to the plugin host: " + error);
    return false;
  }
  return true;
}

// Loads one plug-in again, gives it its saved state and marks its parameter values to be sent.
// False means that a reply did not come; a refused load returns true with notRestored set, so that
// the lane goes on with its other plug-ins.
bool ClientConnection::reloadPlugin(PluginRecord& record, tessaro::PluginHost::RestoreReport& report) {
  Message request = tessaro::newMessage(ch::loadPlugin);
  request.setProperty(ch::pluginDescription, tessaro::toXmlTextVar(record.description), nullptr);
  tessaro::setPluginId(request, record.pluginId);
  // With a layout already on record the host is asked to leave it out, and the recorded one is
  // used below if the plug-in has to be added again.
  request.setProperty(ch::withoutParameterLayout, record.parameterLayout.has_value(), nullptr);
  registerPendingRequest(request, record.description);
  const std::optional<Message> reply = messenger.sendMessageBlocking(request, kLoadTimeoutMs);
  forgetPendingRequest(tessaro::messageUuidOf(request));
  if (!reply) return false;
  const LoadPluginResult result = loadResultFromReply(*reply);
  if (result.errorMessage.isNotEmpty() || !result.pluginId) {
    record.notRestored = true;
    removePluginId(record.pluginId);
    tessaro::PluginHostEvent event;
    event.type = tessaro::PluginHostEvent::Bypassed;
    event.pluginName = record.description.name;
    event.laneIndex = laneId;
    event.pluginId = record.pluginId.toDashedString();
    event.reason = "It did not load in the restarted plugin host: " + result.errorMessage;
    report.events.push_back(event);
    return true;
  }
  record.notRestored = false;
  // Without these properties the generation is 0 and the slot -1; generation 0 later keeps the
  // plug-in word from being written.
  const int generation = reply->hasProperty(ch::pluginGeneration) ? int(reply->getProperty(ch::pluginGeneration)) : 0;
  const int slot = reply->hasProperty(ch::pluginSlot) ? int(reply->getProperty(ch::pluginSlot)) : -1;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(pluginsMutex);
    LaneGate::StructuralScope change(pluginsGate);
    if (change) {
      // A plug-in still known to the lane is updated in place, which keeps its parameter values
      // for sending again below.
      if (RemotePlugin* plugin = findRemotePlugin(record.pluginId)) {
        plugin->generation = generation;
        plugin->pluginSlot = slot;
        found = true;
      }
    }
  }
  if (!found)
    addPlugin(std::make_unique<RemotePlugin>(record.pluginId, record.description.name, generation, slot,
                                             result.parameterLayout ? result.parameterLayout : record.parameterLayout));
  // The state goes before the parameter values are marked pending, so that values sent afterwards
  // are not overwritten by it. An error in the reply is only logged and the plug-in stays loaded.
  if (record.hasState) {
    Message setState = tessaro::newMessage(ch::setState);
    tessaro::setPluginId(setState, record.pluginId);
    setState.setProperty(ch::memoryBlock, tessaro::toBase64Var(record.state), nullptr);
    registerPendingRequest(setState, record.description);
    const std::optional<Message> stateReply = messenger.sendMessageBlocking(setState, kLoadTimeoutMs);
    forgetPendingRequest(tessaro::messageUuidOf(setState));
    if (!stateReply) return false;
    const juce::String error = stateReply->getProperty(ch::errorMessage).toString();
    if (error.isNotEmpty())
      TSO_LOG(LogLevel::Error, "Could not restore the state of " + record.description.name + ": " + error +
                                   (laneId.isNotEmpty() ? " (for lane " + laneId + ")" : juce::String()));
  }
  {
    std::lock_guard<std::mutex> lock(pluginsMutex);
    RemotePlugin* plugin = findRemotePlugin(record.pluginId);
    if (plugin != nullptr && plugin->generation != 0 && attached) {
      // The word carries the new generation, so it can be written only after the update above.
      attachment->ring->setPluginWord(plugin->pluginSlot, std::uint32_t(plugin->generation), record.processingEnabled);
      // The restarted host has none of the values sent to its predecessor, so all are sent, not
      // just recent changes.
      plugin->markAllPending();
      parametersDirty = true;
    }
  }
  applyLatency(*reply);
  return true;
}

// Asks the plug-ins one after another and stops at the first failure. Each may take up to 2
// seconds, so three slow plug-ins can hold the caller for about 6.
bool ClientConnection::captureStates() {
  for (const PluginRecord& record : snapshotRecords()) {
    // A plug-in that did not come back has no instance in the host to ask.
    if (record.notRestored) continue;
    const std::optional<GetPluginStateResult> state = requestState(record.pluginId, kCaptureTimeoutMs);
    if (!state || !state->succeeded()) return false;
  }
  return true;
}
