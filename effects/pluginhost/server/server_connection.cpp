/*
 * Turns one lane's frames into calls on its plug-in group and sends the results back. Frames that
 * manage the lane runner are dealt with at once on the thread that delivers them, while the rest
 * wait in a ring until the message thread drains it and picks a handler by message type. A handler
 * writes its results into the request tree it received, and that tree is the reply. Removing a
 * plug-in, setting a state and flushing a VST3's parameters first take the structural side of the
 * lane gate, and answer with an error when the lane stays busy. Loads also give the plug-in its
 * slot record while the reply is filled.
 */
#include "effects/pluginhost/server/server_connection.h"

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"
#include "effects/pluginhost/message_values.h"
#include "effects/pluginhost/parameter_layout_block.h"

namespace ch = tessaro::channel;
using tessaro::LogLevel;

namespace {

// A request without a plug-in id gets the null id. setPluginGuiVisibility treats that as a case of
// its own; the other handlers pass it on to the group.
juce::Uuid idOf(const Message& request) { return tessaro::pluginIdOf(request).value_or(juce::Uuid::null()); }

}  // namespace

// Swaps the token in and keeps the one it replaced, so scopes can nest: with 7 active, an inner
// scope for 9 makes the word go 7, 9, 7. Without a header both ends do nothing.
ServerConnection::ActiveRequest::ActiveRequest(remote::Region region, const Message& request) : header(region.header) {
  if (header == nullptr) return;
  // Read as 64 bits and then narrowed, so a token above 2147483647 keeps its value; a missing
  // token reads as 0.
  const auto token = std::uint32_t(juce::int64(request.getProperty(ch::requestToken)));
  previous = tessaro::sharedExchange(header->activeRequestToken, token);
}

// Puts back the token found at the start, which is right only if scopes end in the reverse of the
// order they began.
ServerConnection::ActiveRequest::~ActiveRequest() {
  if (header != nullptr) tessaro::sharedExchange(header->activeRequestToken, previous);
}

// The group keeps a pointer to the gate, so the gate is declared before it and outlives it. The
// callbacks capture this and are in place before a request can load a plug-in.
ServerConnection::ServerConnection(Send send_, remote::Region region_, juce::String laneName)
    : send(std::move(send_)), region(region_), laneLabel(laneName) {
  group = std::make_unique<PluginGroup>(laneName, &gate);
  group->onPluginParameterChanged = [this](const juce::Uuid& id, const Parameter& parameter) {
    notifyParameterChanged(id, parameter);
  };
  group->onPluginEditorClosed = [this](const juce::Uuid& id) { notifyEditorClosed(id); };
  group->onPluginEditorMoved = [this](const juce::Uuid& id, juce::Point<int> position) { notifyEditorMoved(id, position); };
}

ServerConnection::~ServerConnection() {
  // Queued requests are dropped unanswered.
  cancelPendingUpdate();
  // The runner was given references to the group, the gate and the slot table, so it goes first.
  // The records then drop their pointers before the group destroys the plug-ins, and send goes
  // last so that a notification raised while the group is torn down still finds it.
  laneRunner.reset();
  for (Message& cell : inbox) cell = Message();
  for (PluginSlotRecord& record : pluginSlots) record.plugin.store(nullptr);
  group.reset();
  send = nullptr;
}

// Attach, detach and laneRestored are answered on the calling thread and can therefore overtake
// requests still waiting in the inbox.
void ServerConnection::handleFrame(const Message& message, std::vector<tessaro::OwnedHandle> handles) {
  const juce::Identifier type = message.getType();
  if (type == ch::init) {
    TSO_LOG(LogLevel::Error, "Ignoring a second init message" + laneLogSuffix(laneLabel));
  } else if (type == ch::attachSharedMemory) {
    handleAttachSharedMemory(message, std::move(handles));
  } else if (type == ch::detachSharedMemory) {
    // The runner is gone before the echo is sent, so an engine that has the reply knows that the
    // lane no longer runs on the shared memory. Without a runner the message is simply echoed.
    laneRunner.reset();
    sendMessage(message);
  } else if (type == ch::laneRestored) {
    if (laneRunner != nullptr) laneRunner->clearRestoring();
    sendMessage(message);
  } else {
    // Whatever descriptors came with it close here; a full queue drops the request unanswered and the
    // engine's time-out applies.
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    // One cell is asked for, so size1 is 1 or 0 and the second part stays empty. AbstractFifo
    // keeps one cell unused: 255 requests fit in the 256 cells. It allows one writing and one
    // reading thread.
    inboxFifo.prepareToWrite(1, start1, size1, start2, size2);
    if (size1 > 0) {
      inbox[std::size_t(start1)] = message;
      // Publishes the cell to the message thread, so the message has to be stored before this
      // call.
      inboxFifo.finishedWrite(1);
    }
    // JUCE merges triggers that arrive before the callback has run, which is why handleAsyncUpdate
    // takes everything that is ready and not just one request.
    triggerAsyncUpdate();
  }
}

// A second attach is refused and leaves the current runner as it is; a detach has to come first.
// The reply carries errorMessage in both cases, and an empty text means success.
void ServerConnection::handleAttachSharedMemory(Message request, std::vector<tessaro::OwnedHandle> handles) {
  juce::String error;
  if (laneRunner != nullptr) {
    error = "The lane already has shared memory";
  } else {
    laneRunner = LaneRunner::create(request, std::move(handles), region, *group, gate, pluginSlots, error);
  }
  if (error.isNotEmpty()) TSO_LOG(LogLevel::Error, "Cannot attach shared memory: " + error + laneLogSuffix(laneLabel));
  request.setProperty(ch::errorMessage, error, nullptr);
  sendMessage(request);
}

// Takes the waiting requests in arrival order, also across the end of the ring: four requests from
// cell 254 on come as cells 254 and 255, then 0 and 1.
void ServerConnection::handleAsyncUpdate() {
  int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
  inboxFifo.prepareToRead(inboxFifo.getNumReady(), start1, size1, start2, size2);
  std::vector<Message> ready;
  for (int i = 0; i < size1; ++i) ready.push_back(std::move(inbox[std::size_t(start1 + i)]));
  for (int i = 0; i < size2; ++i) ready.push_back(std::move(inbox[std::size_t(start2 + i)]));
  // The cells are given back before the requests are handled, so the reader thread can queue more
  // while a slow load runs.
  inboxFifo.finishedRead(size1 + size2);
  for (Message& request : ready) handleMainThreadMessage(std::move(request));
}

// The request is taken by value because it becomes the reply. A restorePluginGuiVisibility message
// and a type not listed here send nothing back.
void ServerConnection::handleMainThreadMessage(Message request) {
  const juce::Identifier type = request.getType();
  const juce::Uuid id = idOf(request);
  const juce::String parameterId = request.getProperty(ch::parameterId).toString();
  if (type == ch::getParameterValueAsText) {
    request.setProperty(ch::value, group->getParameterValueAsText(id, parameterId), nullptr);
    sendMessage(request);
  } else if (type == ch::getParameterValue) {
    request.setProperty(ch::value, double(group->getParameterValue(id, parameterId)), nullptr);
    sendMessage(request);
  } else if (type == ch::loadPlugin) {
    LoadPluginResult result;
    {
      // The inner block ends the active token as soon as the load returns, before the reply is
      // filled and sent.
      const ActiveRequest active(region, request);
      result = loadPlugin(request);
    }
    fillLoadPluginReply(request, result);
    sendMessage(request);
  } else if (type == ch::loadPluginAsync) {
    handleStartLoadingPluginAsync(request);
  } else if (type == ch::removePlugin) {
    removePlugin(request);
  } else if (type == ch::setPluginGuiVisibility) {
    setPluginGuiVisibility(request);
  } else if (type == ch::getPluginGuiVisibility) {
    fillVisibilityReply(request, group->getPluginGuiVisibility(id));
    sendMessage(request);
  } else if (type == ch::togglePluginGuiVisibility) {
    fillVisibilityReply(request, group->togglePluginGuiVisibility(id));
    sendMessage(request);
  } else if (type == ch::restorePluginGuiVisibility) {
    group->restorePluginGuiVisibility();
  } else if (type == ch::getState) {
    getState(request);
  } else if (type == ch::setState) {
    setState(request);
  } else if (type == ch::getProcessCpuPerformancePerPlugin) {
    getProcessCpuPerformance(request);
  } else {
    // The level is checked first to spare building the XML of the whole message when warnings are
    // off.
    if (tessaro::Logger::IsEnabled(LogLevel::Warn)) {
      const std::unique_ptr<juce::XmlElement> xml = request.createXml();
      TSO_LOG(LogLevel::Warn, "Unkown message: " + (xml == nullptr ? request.getType().toString() : xml->toString()));
    }
  }
}

// The token covers only the start of the load; a completion that comes later runs without it. The
// callback owns a copy of the request to fill as the reply and uses this, so it must not run once
// the connection is gone.
void ServerConnection::handleStartLoadingPluginAsync(Message request) {
  const ActiveRequest active(region, request);
  startLoadingPlugin(request, [this, request](LoadPluginResult result) mutable {
    fillLoadPluginReply(request, result);
    sendMessage(request);
  });
}

// Completes at once when the description is missing or the group returns a result. An empty
// optional means that the group has kept the completion and calls it when the instance arrives.
void ServerConnection::startLoadingPlugin(const Message& request, std::function<void(LoadPluginResult)> completion) {
  const juce::PluginDescription description = tessaro::fromXmlTextVar(request.getProperty(ch::pluginDescription));
  // A description counts as missing only when name and file are both empty. loadPlugin makes the
  // same check and supplies the error text.
  if (description.name.isEmpty() && description.fileOrIdentifier.isEmpty()) {
    completion(loadPlugin(request));
    return;
  }
  // The completion is passed as a copy, not moved, because the next line may still have to call
  // it.
  std::optional<LoadPluginResult> finished = group->loadPluginAsync(description, tessaro::pluginIdOf(request), completion);
  if (finished && completion) completion(*finished);
}

LoadPluginResult ServerConnection::loadPlugin(const Message& request) {
  const juce::PluginDescription description = tessaro::fromXmlTextVar(request.getProperty(ch::pluginDescription));
  if (description.name.isEmpty() && description.fileOrIdentifier.isEmpty())
    return PluginResult::errorAs<LoadPluginResult>("Missing plugin description argument", laneLabel);
  return group->loadPlugin(description, tessaro::pluginIdOf(request));
}

// Serves both kinds of load, failed ones included: a result without an id leaves the request's own
// id in place.
void ServerConnection::fillLoadPluginReply(Message& reply, const LoadPluginResult& result) {
  reply.setProperty(ch::errorMessage, result.errorMessage, nullptr);
  if (result.pluginId) tessaro::setPluginId(reply, *result.pluginId);
  reply.setProperty(ch::pluginDescription, tessaro::toXmlTextVar(result.description), nullptr);
  // An absent withoutParameterLayout reads as false, so the layout is sent unless the request
  // declines it.
  if (!bool(reply.getProperty(ch::withoutParameterLayout)) && result.parameterLayout)
    reply.setProperty(ch::parameterLayout, tessaro::toValueTree(*result.parameterLayout), nullptr);
  assignPluginSlot(reply, result);
  addLatency(reply);
  addGroupOrder(reply);
}

void ServerConnection::fillPluginResultReply(Message& reply, const PluginResult& result) {
  reply.setProperty(ch::errorMessage, result.errorMessage, nullptr);
  if (result.pluginId) tessaro::setPluginId(reply, *result.pluginId);
}

void ServerConnection::fillVisibilityReply(Message& reply, const PluginVisibilityResult& result) {
  reply.setProperty(ch::pluginVisibility, int(result.visibility), nullptr);
  fillPluginResultReply(reply, result);
}

void ServerConnection::fillStateReply(Message& reply, const GetPluginStateResult& result) {
  fillPluginResultReply(reply, result);
  reply.setProperty(ch::memoryBlock, tessaro::toBase64Var(result.state), nullptr);
}

// Reading the latency needs the gate's processing side. When that is not admitted the reply
// carries no new latency, which is different from a latency of 0.
void ServerConnection::addLatency(Message& reply) {
  const LaneGate::ProcessingScope scope(gate);
  if (scope.isAdmitted()) reply.setProperty(ch::latency, group->getLatency(), nullptr);
}

// Lists the loaded plug-ins in slot order as dashed ids with a space between them. A slot without
// a loaded plug-in is left out, and an empty group gives an empty text.
void ServerConnection::addGroupOrder(Message& reply) {
  juce::StringArray ids;
  for (const auto& plugin : group->getPlugins())
    if (plugin->isLoaded()) ids.add(plugin->getPluginId().toDashedString());
  reply.setProperty(ch::groupOrder, ids.joinIntoString(" "), nullptr);
}

// A plug-in that already has a record keeps its slot and generation, as when a loaded id is loaded
// again. Otherwise it takes the first free record: with 0 and 1 in use it gets slot 2 and the next
// generation. When all 32 are taken, the reply goes without slot and generation.
void ServerConnection::assignPluginSlot(Message& reply, const LoadPluginResult& result) {
  if (!result.succeeded() || !result.pluginId) return;
  Plugin* plugin = group->findPlugin(*result.pluginId);
  if (plugin == nullptr) return;
  PluginSlotRecord* chosen = nullptr;
  int index = -1;
  for (int i = 0; i < kPluginSlotRecords && chosen == nullptr; ++i) {
    PluginSlotRecord& record = pluginSlots[std::size_t(i)];
    if (record.plugin.load() != nullptr && record.pluginId == *result.pluginId) {
      chosen = &record;
      index = i;
    }
  }
  for (int i = 0; i < kPluginSlotRecords && chosen == nullptr; ++i) {
    PluginSlotRecord& record = pluginSlots[std::size_t(i)];
    if (record.plugin.load() != nullptr) continue;
    record.pluginId = *result.pluginId;
    record.generation = nextGeneration++;
    record.appliedEnabled = false;
    // Stored last with release order: a lane thread that sees the pointer through an acquiring
    // load also sees the id, generation and switch written above.
    record.plugin.store(plugin, std::memory_order_release);
    chosen = &record;
    index = i;
  }
  if (chosen == nullptr) return;
  // Widened because the generation is unsigned 32-bit and would turn negative in a plain int above
  // 2147483647.
  reply.setProperty(ch::pluginGeneration, juce::int64(chosen->generation), nullptr);
  reply.setProperty(ch::pluginSlot, index, nullptr);
}

// Must be called inside a structural change, since the lane thread reads the records without a
// lock. An id without a record changes nothing.
void ServerConnection::freePluginSlot(const juce::Uuid& id) {
  for (PluginSlotRecord& record : pluginSlots) {
    if (record.plugin.load() == nullptr || record.pluginId != id) continue;
    record.plugin.store(nullptr);
    record.pluginId = juce::Uuid::null();
    return;
  }
}

void ServerConnection::removePlugin(Message request) {
  const juce::Uuid id = idOf(request);
  PluginResult result;
  // Removing the plug-in and clearing its record share one structural change, so the lane thread
  // does not meet a record whose plug-in is gone. If the gate refuses, nothing is removed.
  if (!gate.beginStructuralChange()) {
    result = PluginResult::error("The lane stays busy, cannot remove the plugin", laneLabel);
  } else {
    result = group->removePlugin(id);
    freePluginSlot(id);
    gate.endStructuralChange();
  }
  fillPluginResultReply(request, result);
  // Comes after the structural change has ended, because addLatency itself enters the gate on the
  // processing side.
  addLatency(request);
  addGroupOrder(request);
  sendMessage(request);
}

void ServerConnection::setPluginGuiVisibility(Message request) {
  const juce::Uuid id = idOf(request);
  // Both coordinates are needed; one alone is ignored.
  if (request.hasProperty(ch::editorX) && request.hasProperty(ch::editorY))
    if (Plugin* plugin = group->findPlugin(id))
      plugin->setEditorPosition({int(request.getProperty(ch::editorX)), int(request.getProperty(ch::editorY))});
  // 1 shows, 2 hides as part of hiding all, and any other value, a missing one included, is a
  // plain hide.
  const int requested = request.getProperty(ch::pluginVisibility);
  const auto visibility = requested == 1   ? PluginVisibility::Visible
                          : requested == 2 ? PluginVisibility::HiddenByHideAll
                                           : PluginVisibility::Hidden;
  PluginResult result;
  // Without an id the requested value is not used: the whole group is hidden as HiddenByHideAll.
  if (id.isNull()) {
    result = group->setPluginGuiVisibility(id, PluginVisibility::HiddenByHideAll);
  } else if (Plugin* plugin = group->findPlugin(id)) {
    result = plugin->setGuiVisibility(visibility);
  } else {
    result = PluginResult::error("No plugin found for plugin id " + id.toDashedString(), laneLabel);
  }
  fillPluginResultReply(request, result);
  sendMessage(request);
}

void ServerConnection::getState(Message request) {
  const juce::Uuid id = idOf(request);
  GetPluginStateResult result;
  Plugin* plugin = group->findPlugin(id);
  if (plugin == nullptr) {
    result = PluginResult::errorAs<GetPluginStateResult>("No plugin found for plugin id " + id.toDashedString(), laneLabel);
  } else {
    // Stays true unless the gate refuses, so that readState does not overwrite the busy error.
    bool readable = true;
    // A VST3 has its pending parameter changes flushed before the read, with the lane held off by
    // the gate. The read itself happens after the gate is released.
    if (plugin->isVST3()) {
      if (!gate.beginStructuralChange()) {
        result = PluginResult::errorAs<GetPluginStateResult>("The lane stays busy, cannot get the plugin state", laneLabel);
        readable = false;
      } else {
        plugin->flushParameterChanges();
        gate.endStructuralChange();
      }
    }
    if (readable) result = plugin->readState();
  }
  fillStateReply(request, result);
  sendMessage(request);
}

void ServerConnection::setState(Message request) {
  const ActiveRequest active(region, request);
  const juce::Uuid id = idOf(request);
  PluginResult result;
  // A state that does not decode whole is refused: nothing of it reaches the plug-in.
  const std::optional<juce::MemoryBlock> state = tessaro::fromBase64Var(request.getProperty(ch::memoryBlock));
  // Decoding comes before the gate, so a bad state does not interrupt the lane.
  if (!state) {
    result = PluginResult::error(tessaro::kInvalidBase64State, laneLabel);
  } else if (!gate.beginStructuralChange()) {
    result = PluginResult::error("The lane stays busy, cannot set the plugin state", laneLabel);
  } else {
    // While this is set, notifyParameterChanged marks its messages with fromState, which lets the
    // engine tell them from other changes. The earlier value is put back, so a nested call does
    // not clear the mark too soon.
    const bool wasSetting = settingState.exchange(true);
    result = group->setPluginState(id, *state);
    settingState.store(wasSetting);
    gate.endStructuralChange();
  }
  // The engine has the state it sent: echoing it would double the time of a large one.
  request.removeProperty(ch::memoryBlock, nullptr);
  fillPluginResultReply(request, result);
  sendMessage(request);
}

// Adds one child per plug-in to the request, with its id and its percentage as value.
void ServerConnection::getProcessCpuPerformance(Message request) {
  for (const auto& [id, percent] : group->getProcessingPerformancePerPlugin()) {
    Message child = tessaro::newMessage("plugin");
    tessaro::setPluginId(child, id);
    child.setProperty(ch::value, percent, nullptr);
    request.appendChild(child, nullptr);
  }
  sendMessage(request);
}

// Returns false when there is no send function or when it reports failure.
bool ServerConnection::sendMessage(const Message& message) { return send && send(tessaro::toPayload(message)); }

void ServerConnection::notifyParameterChanged(const juce::Uuid& id, const Parameter& parameter) {
  Message notification = tessaro::newMessage(ch::onPluginParameterChanged);
  tessaro::setPluginId(notification, id);
  notification.setProperty(ch::parameterId, parameter.id, nullptr);
  notification.setProperty(ch::value, double(parameter.getValue()), nullptr);
  // The mark is present only when true; other notifications leave it out.
  if (settingState.load()) notification.setProperty(ch::fromState, true, nullptr);
  sendMessage(notification);
}

void ServerConnection::notifyEditorClosed(const juce::Uuid& id) {
  Message notification = tessaro::newMessage(ch::pluginEditorClosed);
  tessaro::setPluginId(notification, id);
  sendMessage(notification);
}

void ServerConnection::notifyEditorMoved(const juce::Uuid& id, juce::Point<int> position) {
  Message notification = tessaro::newMessage(ch::pluginEditorMoved);
  tessaro::setPluginId(notification, id);
  notification.setProperty(ch::editorX, position.x, nullptr);
  notification.setProperty(ch::editorY, position.y, nullptr);
  sendMessage(notification);
}
