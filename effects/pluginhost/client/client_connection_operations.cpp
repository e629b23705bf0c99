// The lane connection's plug-in operations: requests on the lane's route while the lane is ready,
// answers from the records and caches while the host starts, restarts or has been given up.
#include <utility>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"
#include "effects/pluginhost/client/client_connection.h"
#include "effects/pluginhost/message_values.h"

using tessaro::LogLevel;
namespace ch = tessaro::channel;

namespace {

const char* const kCouldNotReachHost = "Could not reach out of process plugin host";
const char* const kPluginsBypassed = "Third-party plugins are bypassed: the plugin host crashed repeatedly";
constexpr int kReadyWaitMs = 2000;
constexpr int kLaneMessageTimeoutMs = 2000;
constexpr int kQueryTimeoutMs = 150;
constexpr int kLoadTimeoutMs = 60000;

Message requestFor(const juce::Identifier& type, const juce::Uuid& pluginId) {
  Message request = tessaro::newMessage(type);
  tessaro::setPluginId(request, pluginId);
  return request;
}

template <typename Result>
Result resultFromReply(const Message& reply) {
  Result result;
  result.errorMessage = reply.getProperty(ch::errorMessage).toString();
  result.pluginId = tessaro::pluginIdOf(reply);
  return result;
}

template <typename Result>
Result unreachable() {
  Result result;
  result.errorMessage = kCouldNotReachHost;
  return result;
}

PluginVisibility visibilityOf(int value) {
  if (value == 1) return PluginVisibility::Visible;
  if (value == 2) return PluginVisibility::HiddenByHideAll;
  return PluginVisibility::Hidden;
}

}  // namespace

void ClientConnection::setParameter(const juce::Uuid& pluginId, const juce::String& parameterId, float value) {
  bool stored = false;
  {
    LaneGate::ProcessingScope scope(pluginsGate);
    if (!scope) return;
    RemotePlugin* plugin = findRemotePlugin(pluginId);
    if (plugin != nullptr && plugin->generation != 0 && plugin->setFromEngine(parameterId, value)) {
      parametersDirty = true;
      stored = true;
    }
  }
  if (stored && !processedRecently()) flushPendingParameters();
}

juce::String ClientConnection::getParameterValueAsText(const juce::Uuid& pluginId, const juce::String& parameterId) {
  if (!waitForLane(kReadyWaitMs, false)) return {};
  drainParameters();
  Message request = requestFor(ch::getParameterValueAsText, pluginId);
  request.setProperty(ch::parameterId, parameterId, nullptr);
  const std::optional<Message> reply = messenger.sendMessageBlocking(request, kQueryTimeoutMs);
  return reply ? reply->getProperty(ch::value).toString() : juce::String();
}

float ClientConnection::getParameterValue(const juce::Uuid& pluginId, const juce::String& parameterId) {
  if (waitForLane(kReadyWaitMs, false)) {
    drainParameters();
    Message request = requestFor(ch::getParameterValue, pluginId);
    request.setProperty(ch::parameterId, parameterId, nullptr);
    if (const std::optional<Message> reply = messenger.sendMessageBlocking(request, kQueryTimeoutMs))
      return float(reply->getProperty(ch::value));
  }
  std::lock_guard<std::mutex> lock(pluginsMutex);
  const RemotePlugin* plugin = findRemotePlugin(pluginId);
  return plugin != nullptr ? plugin->cachedValue(parameterId).value_or(0.0f) : 0.0f;
}

LoadPluginResult ClientConnection::loadPlugin(const juce::PluginDescription& description, std::optional<juce::Uuid> id) {
  const tessaro::PluginHost::PluginLoadScope scope(*host);
  if (!waitForLane(kLoadTimeoutMs, true)) {
    LoadPluginResult result;
    result.errorMessage = getLaneState() == Bypassed ? kPluginsBypassed : kCouldNotReachHost;
    return result;
  }
  if (const juce::String reason = attachRing(); reason.isNotEmpty()) return audioPathUnavailable(reason);
  Message request = tessaro::newMessage(ch::loadPlugin);
  request.setProperty(ch::pluginDescription, tessaro::toXmlTextVar(description), nullptr);
  if (id) tessaro::setPluginId(request, *id);
  registerPendingRequest(request, description);
  const std::optional<Message> reply = messenger.sendMessageBlocking(request, kLoadTimeoutMs);
  forgetPendingRequest(tessaro::messageUuidOf(request));
  if (!reply) return unreachable<LoadPluginResult>();
  const LoadPluginResult result = loadResultFromReply(*reply);
  if (!reply->hasProperty(ch::pluginDescription)) TSO_LOG(LogLevel::Error, "Plugin description is missing");
  trackLoadedPlugin(*reply, result);
  return result;
}

std::optional<LoadPluginResult> ClientConnection::loadPluginAsync(const juce::PluginDescription& description,
                                                                  std::optional<juce::Uuid> id,
                                                                  std::function<void(LoadPluginResult)> completion) {
  const tessaro::PluginHost::PluginLoadScope scope(*host);
  QueuedLoad load{description, id, std::move(completion)};
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (laneState == Bypassed) {
      LoadPluginResult result;
      result.errorMessage = kPluginsBypassed;
      return result;
    }
    if (laneState != Ready) {
      queuedLoads.push_back(std::move(load));
      return std::nullopt;
    }
  }
  return sendAsyncLoad(std::move(load));
}

std::optional<LoadPluginResult> ClientConnection::sendAsyncLoad(QueuedLoad load) {
  if (const juce::String reason = attachRing(); reason.isNotEmpty()) return audioPathUnavailable(reason);
  Message request = tessaro::newMessage(ch::loadPluginAsync);
  request.setProperty(ch::pluginDescription, tessaro::toXmlTextVar(load.description), nullptr);
  if (load.pluginId) tessaro::setPluginId(request, *load.pluginId);
  const juce::Uuid messageUuid = tessaro::messageUuidOf(request);
  {
    std::lock_guard<std::mutex> lock(pluginsMutex);
    asyncCallbacks[messageUuid] = std::move(load.callback);
  }
  registerPendingRequest(request, load.description);
  if (messenger.sendMessageAsync(request)) return std::nullopt;
  forgetPendingRequest(messageUuid);
  takeAsyncCallback(messageUuid);
  return unreachable<LoadPluginResult>();
}

void ClientConnection::flushQueuedLoads() {
  std::vector<QueuedLoad> loads;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    loads.swap(queuedLoads);
  }
  for (QueuedLoad& load : loads) {
    std::function<void(LoadPluginResult)> callback = load.callback;
    if (std::optional<LoadPluginResult> failed = sendAsyncLoad(std::move(load))) {
      juce::MessageManager::callAsync([callback = std::move(callback), result = std::move(*failed)] {
        if (callback) callback(result);
      });
    }
  }
}

PluginResult ClientConnection::removePlugin(const juce::Uuid& pluginId) {
  if (waitForLane(kReadyWaitMs, false)) {
    const std::optional<Message> reply =
        messenger.sendMessageBlocking(requestFor(ch::removePlugin, pluginId), kLaneMessageTimeoutMs);
    if (reply) {
      const PluginResult result = resultFromReply<PluginResult>(*reply);
      if (result.succeeded()) {
        removePluginId(pluginId);
        applyLatency(*reply);
        bool empty = false;
        {
          std::lock_guard<std::mutex> lock(stateMutex);
          std::erase_if(records, [&](const PluginRecord& r) { return r.pluginId == pluginId; });
          empty = records.empty() && pendingRequests.empty();
        }
        host->onPluginRemoved(pluginId);
        if (empty) detachRing();
      }
      return result;
    }
    if (getLaneState() == Ready) return unreachable<PluginResult>();
  }
  std::size_t erased = 0;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    erased = std::erase_if(records, [&](const PluginRecord& r) { return r.pluginId == pluginId; });
  }
  if (erased == 0) return PluginResult::pluginNotFound(pluginId, laneId);
  removePluginId(pluginId);
  return PluginResult::success(pluginId);
}

PluginResult ClientConnection::setPluginGuiVisibility(const juce::Uuid& pluginId, PluginVisibility visibility) {
  const int value = int(visibility);
  if (waitForLane(kReadyWaitMs, false)) {
    Message request = requestFor(ch::setPluginGuiVisibility, pluginId);
    request.setProperty(ch::pluginVisibility, value, nullptr);
    if (value == kEditorShown) {
      std::lock_guard<std::mutex> lock(stateMutex);
      if (const PluginRecord* record = findRecord(pluginId); record != nullptr && record->editorPosition) {
        request.setProperty(ch::editorX, record->editorPosition->x, nullptr);
        request.setProperty(ch::editorY, record->editorPosition->y, nullptr);
      }
    }
    if (const std::optional<Message> reply = messenger.sendMessageBlocking(request, kLaneMessageTimeoutMs)) {
      const PluginResult result = resultFromReply<PluginResult>(*reply);
      if (result.succeeded()) {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (PluginRecord* record = findRecord(pluginId)) record->editorVisibility = value;
      }
      return result;
    }
    if (getLaneState() == Ready) return unreachable<PluginResult>();
  }
  std::lock_guard<std::mutex> lock(stateMutex);
  PluginRecord* record = findRecord(pluginId);
  if (record == nullptr) return PluginResult::pluginNotFound(pluginId, laneId);
  record->editorVisibility = value;
  return PluginResult::success(pluginId);
}

PluginVisibilityResult ClientConnection::getPluginGuiVisibility(const juce::Uuid& pluginId) {
  if (waitForLane(kReadyWaitMs, false)) {
    if (const std::optional<Message> reply =
            messenger.sendMessageBlocking(requestFor(ch::getPluginGuiVisibility, pluginId), kLaneMessageTimeoutMs)) {
      PluginVisibilityResult result = resultFromReply<PluginVisibilityResult>(*reply);
      result.visibility = visibilityOf(int(reply->getProperty(ch::pluginVisibility)));
      return result;
    }
  }
  std::lock_guard<std::mutex> lock(stateMutex);
  const PluginRecord* record = findRecord(pluginId);
  if (record == nullptr) return unreachable<PluginVisibilityResult>();
  PluginVisibilityResult result;
  result.pluginId = pluginId;
  result.visibility = visibilityOf(record->editorVisibility);
  return result;
}

PluginVisibilityResult ClientConnection::togglePluginGuiVisibility(const juce::Uuid& pluginId) {
  if (waitForLane(kReadyWaitMs, false)) {
    if (const std::optional<Message> reply =
            messenger.sendMessageBlocking(requestFor(ch::togglePluginGuiVisibility, pluginId), kLaneMessageTimeoutMs)) {
      PluginVisibilityResult result = resultFromReply<PluginVisibilityResult>(*reply);
      const int value = int(reply->getProperty(ch::pluginVisibility));
      result.visibility = visibilityOf(value);
      if (result.succeeded()) {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (PluginRecord* record = findRecord(pluginId)) record->editorVisibility = value;
      }
      return result;
    }
  }
  std::lock_guard<std::mutex> lock(stateMutex);
  PluginRecord* record = findRecord(pluginId);
  if (record == nullptr) return unreachable<PluginVisibilityResult>();
  record->editorVisibility = record->editorVisibility == kEditorShown ? kEditorHidden : kEditorShown;
  PluginVisibilityResult result;
  result.pluginId = pluginId;
  result.visibility = visibilityOf(record->editorVisibility);
  return result;
}

void ClientConnection::restorePluginGuiVisibility() {
  messenger.sendNoReply(tessaro::newMessage(ch::restorePluginGuiVisibility));
}

PluginResult ClientConnection::setProcessingWord(const juce::Uuid& pluginId, bool enabled) {
  LaneGate::ProcessingScope scope(pluginsGate);
  if (!scope) return PluginResult::error("The lane is busy with a structural change", {});
  RemotePlugin* plugin = findRemotePlugin(pluginId);
  if (plugin != nullptr && plugin->generation != 0 && attached &&
      attachment->ring->setPluginWord(plugin->pluginSlot, std::uint32_t(plugin->generation), enabled))
    return PluginResult::success(pluginId);
  return PluginResult::pluginNotFound(pluginId, {});
}

PluginResult ClientConnection::enablePluginProcessing(const juce::Uuid& pluginId, bool enabled) {
  const LaneState state = getLaneState();
  PluginResult switched;
  if (state == Ready || state == Restoring) switched = setProcessingWord(pluginId, enabled);
  std::lock_guard<std::mutex> lock(stateMutex);
  if (PluginRecord* record = findRecord(pluginId)) {
    if (!switched.succeeded() && laneState == Ready) return switched;
    record->processingEnabled = enabled;
    return PluginResult::success(pluginId);
  }
  if (!switched.succeeded()) return switched;
  return PluginResult::pluginNotFound(pluginId, laneId);
}

std::optional<GetPluginStateResult> ClientConnection::requestState(const juce::Uuid& pluginId, int timeoutMs) {
  if (getLaneState() != Ready) return std::nullopt;
  drainParameters();
  const std::optional<Message> reply = messenger.sendMessageBlocking(requestFor(ch::getState, pluginId), timeoutMs);
  if (!reply) return std::nullopt;
  GetPluginStateResult result = resultFromReply<GetPluginStateResult>(*reply);
  if (std::optional<juce::MemoryBlock> block = tessaro::fromBase64Var(reply->getProperty(ch::memoryBlock))) {
    result.state = std::move(*block);
  } else if (result.succeeded()) {
    result.errorMessage = tessaro::kInvalidBase64State;
  }
  if (result.succeeded()) storeState(pluginId, result.state);
  return result;
}

GetPluginStateResult ClientConnection::getPluginState(const juce::Uuid& pluginId) {
  if (std::optional<GetPluginStateResult> result = requestState(pluginId, kLoadTimeoutMs)) return std::move(*result);
  std::lock_guard<std::mutex> lock(stateMutex);
  const PluginRecord* record = findRecord(pluginId);
  if (record == nullptr || !record->hasState) return unreachable<GetPluginStateResult>();
  GetPluginStateResult result;
  result.pluginId = pluginId;
  // JUCE's copy assignment hands memcpy a null pointer for an empty block; replaceAll does not.
  result.state.replaceAll(record->state.getData(), record->state.getSize());
  return result;
}

PluginResult ClientConnection::setPluginState(const juce::Uuid& pluginId, const juce::MemoryBlock& state) {
  if (waitForLane(kReadyWaitMs, false)) {
    drainParameters();
    storeState(pluginId, state);
    Message request = requestFor(ch::setState, pluginId);
    request.setProperty(ch::memoryBlock, tessaro::toBase64Var(state), nullptr);
    if (const std::optional<Message> reply = messenger.sendMessageBlocking(request, kLoadTimeoutMs))
      return resultFromReply<PluginResult>(*reply);
    if (getLaneState() == Ready) return unreachable<PluginResult>();
  }
  if (!hasRecord(pluginId)) return PluginResult::pluginNotFound(pluginId, laneId);
  storeState(pluginId, state);
  return PluginResult::success(pluginId);
}

std::map<juce::Uuid, double> ClientConnection::getProcessingPerformancePerPlugin() {
  std::map<juce::Uuid, double> loads;
  if (getLaneState() != Ready) return loads;
  const std::optional<Message> reply =
      messenger.sendMessageBlocking(tessaro::newMessage(ch::getProcessCpuPerformancePerPlugin), kQueryTimeoutMs);
  if (!reply) return loads;
  for (const juce::ValueTree& child : *reply)
    loads[tessaro::pluginIdOf(child).value_or(juce::Uuid::null())] = float(child.getProperty(ch::value));
  return loads;
}
