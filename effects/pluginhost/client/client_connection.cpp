/*
 * Ties one lane to the plug-in host: requests and replies go through the messenger, audio through
 * a ring in a shared slot. The constructor registers the lane and opens the messenger if a host is
 * already running. Frames from the host enter at receiveFrame and come out as asynchronous
 * replies, notifications or abandoned requests, which update the plugin lists and run callbacks.
 * stateMutex guards the lane state, records, queued loads and pending requests; pluginsMutex
 * guards the remote plugins and load callbacks; attachMutex keeps attaching and detaching apart.
 */
#include "effects/pluginhost/client/client_connection.h"

#include <algorithm>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"
#include "effects/pluginhost/message_values.h"
#include "effects/pluginhost/parameter_layout_block.h"

using tessaro::LogLevel;
namespace ch = tessaro::channel;

namespace {

const char* const kCouldNotReachHost = "Could not reach out of process plugin host";
const char* const kPluginsBypassed = "Third-party plugins are bypassed: the plugin host crashed repeatedly";
// Limits each wait for an attach, detach or remove reply. A failed attach also sends a detach, so
// it can take up to two such waits, about 4 seconds.
constexpr int kLaneMessageTimeoutMs = 2000;

}  // namespace

// An empty errorMessage means success. Description and layout stay at their defaults when the
// reply lacks them, so callers must expect a successful result with an empty description.
LoadPluginResult loadResultFromReply(const Message& reply) {
  LoadPluginResult result;
  result.errorMessage = reply.getProperty(ch::errorMessage).toString();
  if (reply.hasProperty(ch::pluginDescription))
    result.description = tessaro::fromXmlTextVar(reply.getProperty(ch::pluginDescription));
  result.pluginId = tessaro::pluginIdOf(reply);
  if (reply.hasProperty(ch::parameterLayout))
    result.parameterLayout = tessaro::parameterLayoutFromValueTree(reply.getProperty(ch::parameterLayout));
  return result;
}

LoadPluginResult audioPathUnavailable(const juce::String& reason) {
  LoadPluginResult result;
  result.errorMessage = "The plugin host's audio path is unavailable: " + reason;
  TSO_LOG(LogLevel::Error, result.errorMessage);
  return result;
}

// The bit sets use one 64-bit word per 64 parameters, rounded up: 65 parameters take 2 words, and
// none take 0. Several initialisers read parameterCount, so the class has to declare it before
// those members.
ClientConnection::RemotePlugin::RemotePlugin(const juce::Uuid& pluginId_, juce::String name_, int generation_,
                                             int pluginSlot_, const std::optional<ParameterLayout>& layout)
    : pluginId(pluginId_),
      name(std::move(name_)),
      generation(generation_),
      pluginSlot(pluginSlot_),
      parameterCount(layout ? layout->size() : 0),
      values(parameterCount, 0.0f),
      pendingBits(new std::atomic<std::uint64_t>[(parameterCount + 63) / 64]),
      knownBits(new std::atomic<std::uint64_t>[(parameterCount + 63) / 64]),
      wordCount((parameterCount + 63) / 64) {
  for (std::size_t w = 0; w < wordCount; ++w) {
    pendingBits[w] = 0;
    knownBits[w] = 0;
  }
  if (!layout) return;
  for (std::size_t i = 0; i < parameterCount; ++i) parameterIndex.emplace(layout->getParameter(i)->id, int(i));
  // emplace keeps an existing key, so an id wins over an equal name, and of two equal names the
  // first parameter wins. That is why the ids go in first.
  for (std::size_t i = 0; i < parameterCount; ++i) parameterIndex.emplace(layout->getParameter(i)->name, int(i));
}

std::optional<int> ClientConnection::RemotePlugin::indexOf(const juce::String& key) const {
  const auto found = parameterIndex.find(key);
  if (found == parameterIndex.end()) return std::nullopt;
  return found->second;
}

// Stores the value first, then its known and pending bits, then the dirty flag, so that whoever
// sees the flag finds the rest in place. Index 70, for example, is bit 6 of word 1. Returns false
// for a key that is neither an id nor a name.
bool ClientConnection::RemotePlugin::setFromEngine(const juce::String& key, float value) {
  const std::optional<int> i = indexOf(key);
  if (!i) return false;
  values[std::size_t(*i)] = value;
  const std::uint64_t bit = std::uint64_t(1) << (*i % 64);
  knownBits[std::size_t(*i / 64)].fetch_or(bit);
  pendingBits[std::size_t(*i / 64)].fetch_or(bit);
  dirty = true;
  return true;
}

void ClientConnection::RemotePlugin::setFromHost(const juce::String& key, float value) {
  const std::optional<int> i = indexOf(key);
  if (!i) return;
  const std::uint64_t bit = std::uint64_t(1) << (*i % 64);
  // A value from the engine that is still pending wins. Without this test an older report from the
  // host would overwrite it before it was sent.
  if ((pendingBits[std::size_t(*i / 64)].load() & bit) != 0) return;
  values[std::size_t(*i)] = value;
  knownBits[std::size_t(*i / 64)].fetch_or(bit);
}

// Gives no value both for an unknown key and for a parameter whose value has not been learned, so
// the initial 0.0 is not mistaken for a real one.
std::optional<float> ClientConnection::RemotePlugin::cachedValue(const juce::String& key) const {
  const std::optional<int> i = indexOf(key);
  if (!i) return std::nullopt;
  const std::uint64_t bit = std::uint64_t(1) << (*i % 64);
  if ((knownBits[std::size_t(*i / 64)].load() & bit) == 0) return std::nullopt;
  return values[std::size_t(*i)];
}

// Marks just the known values for sending again. Parameters without a known value are left out,
// since their stored 0.0 means nothing.
void ClientConnection::RemotePlugin::markAllPending() {
  for (std::size_t w = 0; w < wordCount; ++w) pendingBits[w].fetch_or(knownBits[w].load());
  dirty = true;
}

// The numbers stay in values but no longer count as known. Pending bits are kept, so what the
// engine has set and not yet sent is still waiting.
void ClientConnection::RemotePlugin::forgetValues() {
  for (std::size_t w = 0; w < wordCount; ++w) knownBits[w] = 0;
}

ClientConnection::ClientConnection(std::shared_ptr<tessaro::PluginHost> host_, juce::String laneId_)
    : host(std::move(host_)),
      laneId(std::move(laneId_)),
      messenger([this](const juce::MemoryBlock& payload, const std::vector<int>& handles) {
        return host->sendFrame(route, payload, handles);
      }) {
  // The handlers are set before addLane, because from then on the host holds a reference to this
  // lane and can deliver frames to it.
  messenger.onAsyncReply = [this](const Message& reply) { onAsyncResponse(reply); };
  messenger.onNotification = [this](const Message& message) { onNotification(message); };
  messenger.onAsyncAbandoned = [this](const juce::Uuid& id) { onRequestAbandoned(id); };
  // The messenger's send function uses route, so nothing may be sent before this line.
  route = host->addLane(*this);
  if (host->getState() == tessaro::PluginHost::Running && host->getPid() != 0) {
    setLaneState(Ready);
    // The messenger is opened before the init message, the first one this lane sends.
    messenger.open();
    sendInit();
  } else if (host->getState() == tessaro::PluginHost::BypassedState) {
    setLaneState(Bypassed);
  }
}

ClientConnection::~ClientConnection() {
  host->removeLane(route, [this] {
    bool confirmed = false;
    const bool ready = getLaneState() == Ready;
    if (ready)
      confirmed = messenger.sendMessageBlocking(tessaro::newMessage(ch::removeLane), kLaneMessageTimeoutMs).has_value();
    // The second argument says whether the slot is known to be out of use: the host confirmed the
    // removal, or the lane was not ready. A ready host that does not answer in time gives false.
    if (attached) host->releaseLaneSlot(attachment->slotIndex, confirmed || !ready);
  });
  // Closed last, because the function given to removeLane still sends a message through the
  // messenger.
  messenger.close();
}

// laneState and its bypassed copy change under one lock, so they agree for anyone holding it.
// Waiters are woken after the lock is released.
void ClientConnection::setLaneState(LaneState next) {
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    laneState = next;
    bypassed = next == Bypassed;
  }
  stateChanged.notify_all();
}

ClientConnection::LaneState ClientConnection::getLaneState() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return laneState;
}

// Waiting ends early on Ready or Bypassed, and on WaitingForHost when the caller does not want to
// sit through a start. Only Ready returns true; a timeout of 0 or less just tests the current
// state.
bool ClientConnection::waitForLane(int timeoutMs, bool waitWhileStarting) {
  std::unique_lock<std::mutex> lock(stateMutex);
  const auto done = [&] {
    return laneState == Ready || laneState == Bypassed || (laneState == WaitingForHost && !waitWhileStarting);
  };
  if (timeoutMs > 0) stateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
  return laneState == Ready;
}

void ClientConnection::sendInit() {
  Message init = tessaro::newMessage(ch::init);
  init.setProperty(ch::laneId, laneId, nullptr);
  messenger.sendNoReply(init);
}

// Returns an empty string on success or when already attached, otherwise the error text. Every
// failure after a slot was acquired gives that slot back, so a later call can try again.
juce::String ClientConnection::attachRing() {
  std::lock_guard<std::mutex> attachLock(attachMutex);
  if (attached) return {};
  const std::int32_t slot = host->acquireLaneSlot();
  if (slot < 0) return "The plugin host has no free lane slot";
  std::string eventError;
  std::optional<tessaro::WakeEventPair::Created> created = tessaro::WakeEventPair::create(eventError);
  if (!created) {
    // The host has not been told about this slot yet, so it can be released as unused.
    host->releaseLaneSlot(slot, true);
    return eventError;
  }
  const std::int32_t epoch = host->getEpoch();
  tessaro::LaneSlot* const slotAddress = host->slotAddress(slot);
  // The attachment is built once and kept through later detaches, which then just rebind the ring
  // to another slot. The ring holds the address of events; moving the unique_ptr leaves that
  // address unchanged.
  if (attachment == nullptr) {
    auto fresh = std::make_unique<RingAttachment>();
    fresh->ring = std::make_unique<LaneRing>(slotAddress, epoch, &tessaro::WakeEventPair::wakePeer, &fresh->events);
    fresh->ring->setWaitForHost(&tessaro::WakeEventPair::waitWhileOpen, &fresh->events);
    fresh->ring->setCatchUpBudget(LaneRing::kCatchUpBudgetMs);
    attachment = std::move(fresh);
    // The release store comes after the pointer is set, so a thread that reads the flag with
    // acquire also sees the finished attachment.
    attachmentMade.store(true, std::memory_order_release);
  }
  {
    // A lane that gave its slot back may still have a block on its way to the dry path.
    LaneGate::StructuralScope change(ringGate);
    if (!change) {
      host->releaseLaneSlot(slot, true);
      return "The lane stays busy, cannot attach it to the plugin host";
    }
    attachment->slotIndex = slot;
    attachment->slotAddress = slotAddress;
    attachment->events = std::move(created->pair);
    attachment->ring->setStallTimeout(offlineStallTimeoutMs);
    attachment->ring->rebind(slotAddress, epoch);
  }
  // A slot can be used again, so its words are cleared before the host hears of it. A leftover
  // currentPlugin would make culprit look up a plugin from the slot's earlier use.
  tessaro::sharedStore(slotAddress->currentPlugin, 0);
  tessaro::sharedStore(slotAddress->priorityState, 0);
  tessaro::sharedStoreSigned(slotAddress->workgroupState, 0);

  Message request = tessaro::newMessage(ch::attachSharedMemory);
  request.setProperty(ch::slotIndex, slot, nullptr);
  request.setProperty(ch::epoch, epoch, nullptr);
  request.setProperty(ch::restoring, false, nullptr);
  // These are borrowed handles: created owns them and has to live until the message has been sent.
  const std::vector<int> handles{created->peerHandles[0].get(), created->peerHandles[1].get()};
  const std::optional<Message> reply = messenger.sendMessageBlocking(request, kLaneMessageTimeoutMs, handles);
  const juce::String error = reply ? reply->getProperty(ch::errorMessage).toString() : juce::String(kCouldNotReachHost);
  if (error.isNotEmpty()) {
    // No reply does not prove that the host ignored the attach, so a detach is sent and its answer
    // decides how the slot is released.
    const bool detached =
        messenger.sendMessageBlocking(tessaro::newMessage(ch::detachSharedMemory), kLaneMessageTimeoutMs).has_value();
    host->releaseLaneSlot(slot, detached || getLaneState() != Ready);
    return error;
  }
  attached = true;
  attachment->ring->setOfflineRender(offlineRender);
  // The host can be lost during the wait above, while attached was still false and hostLost
  // therefore skipped the ring. Checking the state again makes up for that.
  if (getLaneState() != Ready) attachment->ring->markHostDown();
  return {};
}

void ClientConnection::detachRing() {
  std::lock_guard<std::mutex> attachLock(attachMutex);
  if (!attached) return;
  {
    LaneGate::StructuralScope change(ringGate);
    // If the gate is not granted, nothing has changed yet: the lane stays attached and keeps its
    // slot.
    if (!change) {
      TSO_LOG(LogLevel::Error, "The lane stays busy, it keeps its plugin host slot");
      return;
    }
    // Cleared inside the gate and before the host is told, so the lane stops using the slot before
    // it is given up.
    attached = false;
  }
  const bool ready = getLaneState() == Ready;
  const bool detached =
      ready && messenger.sendMessageBlocking(tessaro::newMessage(ch::detachSharedMemory), kLaneMessageTimeoutMs).has_value();
  host->releaseLaneSlot(attachment->slotIndex, detached || !ready);
}

void ClientConnection::receiveFrame(const juce::MemoryBlock& payload) { messenger.receive(payload); }

void ClientConnection::hostLost() {
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    // Bypassed survives the loss of the host; any other state goes back to waiting.
    if (laneState != Bypassed) laneState = WaitingForHost;
  }
  stateChanged.notify_all();
  messenger.close();
  if (attached) attachment->ring->markHostDown();
}

void ClientConnection::bypass() {
  setLaneState(Bypassed);
  std::vector<QueuedLoad> loads;
  {
    // The queue is swapped out under the lock, so each load is failed once and no callback is
    // handled while the mutex is held.
    std::lock_guard<std::mutex> lock(stateMutex);
    loads.swap(queuedLoads);
  }
  for (QueuedLoad& load : loads) {
    // The callback is moved into the posted function because loads ends with this method, while
    // the message thread may run the function later.
    juce::MessageManager::callAsync([callback = std::move(load.callback)] {
      if (!callback) return;
      LoadPluginResult result;
      result.errorMessage = kPluginsBypassed;
      callback(result);
    });
  }
}

std::int32_t ClientConnection::slotIndex() const { return attached ? attachment->slotIndex : -1; }

// The slot word holds generation * 2 plus 1 while processing: 7 means generation 3 was processing,
// 6 that it processed last, and 0 or 1 name no plugin. A plugin caught processing is returned at
// once; otherwise a matching pending load takes precedence over the one that processed last.
tessaro::PluginHost::Culprit ClientConnection::culprit(const tessaro::LaneSlot* slot, std::uint32_t token) {
  tessaro::PluginHost::Culprit result;
  if (slot != nullptr) {
    const std::uint32_t word = tessaro::sharedLoad(slot->currentPlugin);
    if (word > 1) {
      std::lock_guard<std::mutex> lock(pluginsMutex);
      for (const auto& plugin : remotePlugins) {
        if (std::uint32_t(plugin->generation) != word / 2 || plugin->name.isEmpty()) continue;
        result.kind = (word % 2) == 1 ? tessaro::PluginHost::WasProcessing : tessaro::PluginHost::ProcessedLast;
        result.pluginName = plugin->name;
      }
    }
  }
  if (result.kind == tessaro::PluginHost::WasProcessing) return result;
  std::lock_guard<std::mutex> lock(stateMutex);
  for (const auto& [id, pending] : pendingRequests) {
    // Token 0 accepts whichever pending request comes first in the map.
    if (token != 0 && pending.requestToken != token) continue;
    result.kind = tessaro::PluginHost::WasLoading;
    result.pluginName = pending.pluginName;
    break;
  }
  return result;
}

// The two mutexes are taken one after the other and not nested, so the result may combine two
// slightly different moments. The lane is busy while a load is pending or queued, or a load
// callback has not been taken.
tessaro::PluginHost::LaneActivity ClientConnection::activity() {
  tessaro::PluginHost::LaneActivity result;
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    result.hasPlugins = !records.empty();
    result.editorShown = std::any_of(records.begin(), records.end(),
                                     [](const PluginRecord& r) { return r.editorVisibility == kEditorShown; });
    result.busy = !pendingRequests.empty() || !queuedLoads.empty();
  }
  {
    std::lock_guard<std::mutex> lock(pluginsMutex);
    result.busy |= !asyncCallbacks.empty();
  }
  result.offlineRender = offlineRender;
  result.lastBlock = lastBlock;
  return result;
}

// Has to run before the request is sent, since it adds the token to the message. The same token is
// stored under the message's id, which lets culprit find the plugin that was loading.
void ClientConnection::registerPendingRequest(Message& request, const juce::PluginDescription& description) {
  const std::uint32_t token = host->nextRequestToken();
  request.setProperty(ch::requestToken, juce::int64(token), nullptr);
  std::lock_guard<std::mutex> lock(stateMutex);
  pendingRequests[tessaro::messageUuidOf(request)] = {token, description.name};
}

void ClientConnection::forgetPendingRequest(const juce::Uuid& messageUuid) {
  std::lock_guard<std::mutex> lock(stateMutex);
  pendingRequests.erase(messageUuid);
}

// Taking the callback out under the lock means it can run at most once, and outside the lock. No
// result means no entry was found; an entry holding an empty function is still returned.
std::optional<std::function<void(LoadPluginResult)>> ClientConnection::takeAsyncCallback(const juce::Uuid& messageUuid) {
  std::lock_guard<std::mutex> lock(pluginsMutex);
  const auto found = asyncCallbacks.find(messageUuid);
  if (found == asyncCallbacks.end()) return std::nullopt;
  std::function<void(LoadPluginResult)> callback = std::move(found->second);
  asyncCallbacks.erase(found);
  return callback;
}

// The caller holds stateMutex. The pointer is valid only under that lock, because adding or
// sorting records moves them.
ClientConnection::PluginRecord* ClientConnection::findRecord(const juce::Uuid& pluginId) {
  for (PluginRecord& record : records)
    if (record.pluginId == pluginId) return &record;
  return nullptr;
}

bool ClientConnection::hasRecord(const juce::Uuid& pluginId) {
  std::lock_guard<std::mutex> lock(stateMutex);
  return findRecord(pluginId) != nullptr;
}

std::vector<ClientConnection::PluginRecord> ClientConnection::snapshotRecords() {
  std::lock_guard<std::mutex> lock(stateMutex);
  return records;
}

void ClientConnection::rememberPlugin(const LoadPluginResult& result, const Message& reply) {
  if (result.errorMessage.isNotEmpty() || !result.pluginId) return;
  std::lock_guard<std::mutex> lock(stateMutex);
  // A known plugin keeps its record, with its saved state and editor position; just the
  // description, layout and restore mark are renewed.
  if (PluginRecord* existing = findRecord(*result.pluginId)) {
    existing->description = result.description;
    existing->parameterLayout = result.parameterLayout;
    existing->notRestored = false;
  } else {
    PluginRecord record;
    record.pluginId = *result.pluginId;
    record.description = result.description;
    record.parameterLayout = result.parameterLayout;
    records.push_back(std::move(record));
  }
  if (!reply.hasProperty(ch::groupOrder)) return;
  juce::StringArray order;
  order.addTokens(reply.getProperty(ch::groupOrder).toString(), " ", "");
  order.removeEmptyStrings();
  const auto position = [&](const PluginRecord& record) {
    const int at = order.indexOf(record.pluginId.toDashedString());
    const int plain = at >= 0 ? at : order.indexOf(record.pluginId.toString());
    // Plugins missing from the order go to the end and keep their sequence, thanks to the stable
    // sort. With order "b a", records a, c, b become b, a, c. Ids match in dashed or plain form.
    return plain >= 0 ? plain : order.size();
  };
  std::stable_sort(records.begin(), records.end(),
                   [&](const PluginRecord& a, const PluginRecord& b) { return position(a) < position(b); });
}

void ClientConnection::storeState(const juce::Uuid& pluginId, const juce::MemoryBlock& state) {
  {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (PluginRecord* record = findRecord(pluginId)) {
      // JUCE's copy assignment hands memcpy a null pointer for an empty block; replaceAll does not.
      record->state.replaceAll(state.getData(), state.getSize());
      record->hasState = true;
    }
  }
  std::lock_guard<std::mutex> lock(pluginsMutex);
  // A new state may change any parameter, so the cached values stop counting as known.
  if (RemotePlugin* plugin = findRemotePlugin(pluginId)) plugin->forgetValues();
}

void ClientConnection::trackLoadedPlugin(const Message& reply, const LoadPluginResult& result) {
  if (result.errorMessage.isNotEmpty() || !result.pluginId) return;
  // A reply without a description for a plugin already on record brings nothing new but the
  // latency, so the existing entries are kept.
  if (result.description.fileOrIdentifier.isEmpty() && hasRecord(*result.pluginId)) {
    applyLatency(reply);
    return;
  }
  // A missing generation becomes 0, which culprit cannot match, since it looks at words above 1
  // and so at generations from 1 up.
  const int generation = reply.hasProperty(ch::pluginGeneration) ? int(reply.getProperty(ch::pluginGeneration)) : 0;
  const int slot = reply.hasProperty(ch::pluginSlot) ? int(reply.getProperty(ch::pluginSlot)) : -1;
  addPlugin(std::make_unique<RemotePlugin>(*result.pluginId, result.description.name, generation, slot,
                                           result.parameterLayout));
  applyLatency(reply);
  rememberPlugin(result, reply);
  host->attributeLoadGrowth(*result.pluginId);
}

void ClientConnection::applyLatency(const Message& reply) {
  if (attached && reply.hasProperty(ch::latency)) attachment->ring->setPluginLatency(int(reply.getProperty(ch::latency)));
}

void ClientConnection::addPlugin(std::unique_ptr<RemotePlugin> plugin) {
  std::lock_guard<std::mutex> lock(pluginsMutex);
  LaneGate::StructuralScope change(pluginsGate);
  if (!change) {
    TSO_LOG(LogLevel::Error, "Cannot track the loaded plugin " + plugin->pluginId.toDashedString() +
                                 ", the lane stays busy");
    return;
  }
  const juce::Uuid id = plugin->pluginId;
  // An older entry with the same id goes first, so each id is listed at most once after a reload.
  // The gate above keeps the lane from using the list meanwhile.
  std::erase_if(remotePlugins, [&](const auto& existing) { return existing->pluginId == id; });
  remotePlugins.push_back(std::move(plugin));
  hasRemotePlugins = true;
}

void ClientConnection::removePluginId(const juce::Uuid& pluginId) {
  std::lock_guard<std::mutex> lock(pluginsMutex);
  LaneGate::StructuralScope change(pluginsGate);
  if (!change) {
    TSO_LOG(LogLevel::Error, "Cannot forget the removed plugin " + pluginId.toDashedString() + ", the lane stays busy");
    return;
  }
  std::erase_if(remotePlugins, [&](const auto& existing) { return existing->pluginId == pluginId; });
  hasRemotePlugins = !remotePlugins.empty();
}

// The caller holds pluginsMutex and must not keep the pointer beyond it, because addPlugin and
// removePluginId destroy entries.
ClientConnection::RemotePlugin* ClientConnection::findRemotePlugin(const juce::Uuid& pluginId) {
  for (const auto& plugin : remotePlugins)
    if (plugin->pluginId == pluginId) return plugin.get();
  return nullptr;
}

void ClientConnection::onAsyncResponse(const Message& reply) {
  if (reply.getType() != ch::loadPluginAsync) {
    TSO_LOG(LogLevel::Error, "Unknown async message received: " + reply.getType().toString());
    return;
  }
  const juce::Uuid id = tessaro::messageUuidOf(reply);
  forgetPendingRequest(id);
  const LoadPluginResult result = loadResultFromReply(reply);
  // The plugin is tracked before the callback runs, so the callback already finds it in the lists.
  trackLoadedPlugin(reply, result);
  const std::optional<std::function<void(LoadPluginResult)>> callback = takeAsyncCallback(id);
  if (!callback) {
    TSO_LOG(LogLevel::Error, "Failed to handle message " + reply.toXmlString());
    return;
  }
  // An empty function is a valid entry for a caller that wants no answer, so it is passed over
  // without an error.
  if (*callback) (*callback)(result);
}

void ClientConnection::onNotification(const Message& message) {
  const juce::Identifier type = message.getType();
  const std::optional<juce::Uuid> id = tessaro::pluginIdOf(message);
  if (type == ch::pluginEditorClosed) {
    if (!id) return;
    std::lock_guard<std::mutex> lock(stateMutex);
    if (PluginRecord* record = findRecord(*id)) record->editorVisibility = kEditorClosed;
  } else if (type == ch::pluginEditorMoved) {
    if (!id) return;
    std::lock_guard<std::mutex> lock(stateMutex);
    if (PluginRecord* record = findRecord(*id))
      record->editorPosition = juce::Point<int>(int(message.getProperty(ch::editorX)), int(message.getProperty(ch::editorY)));
  } else if (type == ch::onPluginParameterChanged) {
    if (!id) return;
    const juce::String parameterId = message.getProperty(ch::parameterId).toString();
    const float value = float(message.getProperty(ch::value));
    {
      std::lock_guard<std::mutex> lock(pluginsMutex);
      // Changes that come from restoring a state are kept out of the cache, but they are still
      // announced below.
      if (RemotePlugin* plugin = findRemotePlugin(*id); plugin != nullptr && !bool(message.getProperty(ch::fromState)))
        plugin->setFromHost(parameterId, value);
    }
    Parameter parameter(parameterId, Parameter::Type::Float, 0.0f, 1.0f, 0.5f);
    // The announced value is limited to the parameter's range, so 1.2 is passed on as 1.0, while
    // the cache above keeps what the host sent.
    parameter.setValue(juce::jlimit(0.0f, 1.0f, value));
    // Called after pluginsMutex is released, so the receiver may call back into methods that take
    // it.
    if (onPluginParameterChanged) onPluginParameterChanged(*id, parameter);
  } else {
    TSO_LOG(LogLevel::Error, "Unexpected message received: " + type.toString());
  }
}

// Turns a request that will get no reply into a failed load, so its caller still hears back. Both
// table entries are removed first.
void ClientConnection::onRequestAbandoned(const juce::Uuid& messageUuid) {
  forgetPendingRequest(messageUuid);
  const std::optional<std::function<void(LoadPluginResult)>> callback = takeAsyncCallback(messageUuid);
  if (!callback || !*callback) return;
  LoadPluginResult result;
  result.errorMessage = kCouldNotReachHost;
  (*callback)(result);
}

void ClientConnection::setOfflineStallTimeout(int milliseconds) {
  // Stored before the lock is taken: an attach in progress either reads the new value or finishes
  // first and gets it from the lines below.
  offlineStallTimeoutMs = milliseconds;
  std::lock_guard<std::mutex> attachLock(attachMutex);
  if (attached) attachment->ring->setStallTimeout(milliseconds);
}
