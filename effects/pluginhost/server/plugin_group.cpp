/*
 * Keeps a lane's fixed row of plug-in slots and turns requests that carry an instance id into
 * calls on the slot that holds it. A load starts with a search that yields either a finished
 * answer or a free slot; VST3 descriptions then pass a path check and a factory check before the
 * slot loads anything. Audio runs through the same row in order and in place. Requests and audio
 * share the plugins vector, so a call that changes it needs the lane's gate held.
 */
#include "effects/pluginhost/server/plugin_group.h"

#include <memory>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/text/outside_text.h"

using tessaro::LogLevel;

// logSuffix is built from the member laneName, not from the moved-from parameter, which works
// because laneName is declared first in the class. Swapping the two declarations would read a
// string that is not constructed yet.
PluginGroup::PluginGroup(juce::String laneName_, LaneGate* laneGate_)
    : laneName(std::move(laneName_)), logSuffix(laneLogSuffix(laneName)), laneGate(laneGate_) {
  ensurePluginSlotsAvailable();
}

// The loop fixes the order, since std::vector does not promise in which order clear destroys its
// elements.
PluginGroup::~PluginGroup() {
  // Slots go in order, each unloading its instance and closing its editor.
  for (auto& plugin : plugins) plugin.reset();
  plugins.clear();
}

// Tops the row up to kSlotCount with empty Plugins at the end: with three left after a removal it
// adds one, with four it does nothing. A new slot has its gate and callbacks before it joins the
// vector.
void PluginGroup::ensurePluginSlotsAvailable() {
  while (int(plugins.size()) < kSlotCount) {
    auto plugin = std::make_unique<Plugin>(laneName);
    if (laneGate != nullptr) plugin->setLaneGate(*laneGate);
    // This forwarder and the two below look up the group's handler when the event fires, so a
    // handler may be set after the slots exist, and an unset one drops the event.
    plugin->onParameterChanged = [this](const juce::Uuid& id, const Parameter& parameter) {
      if (onPluginParameterChanged) onPluginParameterChanged(id, parameter);
    };
    plugin->onEditorClosed = [this](const juce::Uuid& id) {
      if (onPluginEditorClosed) onPluginEditorClosed(id);
    };
    plugin->onEditorMoved = [this](const juce::Uuid& id, juce::Point<int> position) {
      if (onPluginEditorMoved) onPluginEditorMoved(id, position);
    };
    plugins.push_back(std::move(plugin));
  }
}

// An empty slot has a null id, so a search for a null id can return an empty slot instead of
// nullptr. Callers for which that matters test for null themselves.
Plugin* PluginGroup::findPlugin(const juce::Uuid& id) const {
  for (const auto& plugin : plugins)
    if (plugin->getPluginId() == id) return plugin.get();
  return nullptr;
}

// An unknown id changes nothing and is only logged; the caller gets no failure back.
void PluginGroup::setParameter(const juce::Uuid& id, const juce::String& parameterId, float value) {
  if (Plugin* plugin = findPlugin(id)) {
    plugin->setParameter(parameterId, value);
    return;
  }
  TSO_LOG(LogLevel::Error, "Cannot find plugin for (" + id.toDashedString() + ") for parameter " + parameterId + logSuffix);
}

juce::String PluginGroup::getParameterValueAsText(const juce::Uuid& id, const juce::String& parameterId) {
  if (Plugin* plugin = findPlugin(id)) return plugin->getParameterValueAsText(parameterId);
  TSO_LOG(LogLevel::Error, "Cannot find plugin for (" + id.toDashedString() + ") for parameter " + parameterId + logSuffix);
  return {};
}

// An unknown id reads as 0.0, which a parameter can also hold, so only the log tells the two
// apart.
float PluginGroup::getParameterValue(const juce::Uuid& id, const juce::String& parameterId) {
  if (Plugin* plugin = findPlugin(id)) return plugin->getParameterValue(parameterId);
  TSO_LOG(LogLevel::Error, "Cannot find plugin for (" + id.toDashedString() + ") for parameter " + parameterId + logSuffix);
  return 0.0f;
}

// The id is tried before the name, so repeating a load that already succeeded answers success
// instead of a duplicate-name error. After that the first slot neither loaded nor loading wins:
// with A, B, empty, empty, a load of C gets the third slot.
std::pair<std::optional<LoadPluginResult>, Plugin*> PluginGroup::findPluginForLoadPlugin(
    std::optional<juce::Uuid> id, const juce::PluginDescription& description) {
  if (id.has_value()) {
    TSO_LOG(LogLevel::Info, "Checking whether plugin with instance id exists: " + id->toDashedString() + logSuffix);
    // Without the null test, a load with a null id would match an empty slot and report success
    // with nothing loaded.
    if (Plugin* loaded = findPlugin(*id); loaded != nullptr && !id->isNull()) {
      TSO_LOG(LogLevel::Info, "Plugin found for instance id: " + loaded->logName() + logSuffix);
      LoadPluginResult found;
      // Only the PluginResult part is assigned; whatever LoadPluginResult adds keeps its initial
      // value.
      static_cast<PluginResult&>(found) = PluginResult::success(*id);
      return {found, nullptr};
    }
  }
  for (const auto& plugin : plugins) {
    // Names decide, not files or identifiers, so two different plug-ins that share a name cannot
    // be in one lane together.
    const bool sameName = (plugin->getDescription().has_value() && plugin->getDescription()->name == description.name) ||
                          (plugin->isLoadPending() && plugin->getPendingLoadName() == description.name);
    if (sameName)
      return {PluginResult::errorAs<LoadPluginResult>("Plugin with same name is already loaded", laneName), nullptr};
  }
  for (const auto& plugin : plugins) {
    if (plugin->isLoaded() || plugin->isLoadPending()) continue;
    // A leftover id on a free slot is logged, but the slot is still used.
    if (!plugin->getPluginId().isNull())
      TSO_LOG(LogLevel::Error, "Fatal error - plugin instance id is valid while there is no plugin loaded" + logSuffix);
    return {std::nullopt, plugin.get()};
  }
  return {PluginResult::errorAs<LoadPluginResult>("No free plugin slots available", laneName), nullptr};
}

// The slot search comes first, so a repeated, duplicate or surplus load is answered without
// touching the plug-in's module.
LoadPluginResult PluginGroup::loadPlugin(const juce::PluginDescription& description, std::optional<juce::Uuid> id) {
  auto [finished, slot] = findPluginForLoadPlugin(id, description);
  if (finished) return *finished;
  if (slot == nullptr) return PluginResult::errorAs<LoadPluginResult>("plugin is null", laneName);
  if (const std::optional<juce::String> error = pathError(description)) return refuse(description, *error);
  // Kept until JUCE's format has read the factory: the module is entered once.
  const std::shared_ptr<const tessaro::Vst3FactoryCheck> check = checkFactoryTexts(description);
  if (check && check->error()) return refuse(description, *check->error());
  return slot->loadPlugin(description, id);
}

// A result from the search or the checks means the load ended here, and completion is then dropped
// without being called. Past the checks, the slot's own return value is passed on.
std::optional<LoadPluginResult> PluginGroup::loadPluginAsync(const juce::PluginDescription& description,
                                                             std::optional<juce::Uuid> id,
                                                             std::function<void(LoadPluginResult)> completion) {
  auto [finished, slot] = findPluginForLoadPlugin(id, description);
  if (finished) return finished;
  if (slot == nullptr) return PluginResult::errorAs<LoadPluginResult>("plugin is null", laneName);
  if (const std::optional<juce::String> error = pathError(description)) return refuse(description, *error);
  // A shared pointer lets the check outlive this call: the lambda below owns it for as long as the
  // slot keeps the completion. A plain local, as in loadPlugin, would be gone when this function
  // returns.
  std::shared_ptr<const tessaro::Vst3FactoryCheck> check = checkFactoryTexts(description);
  if (check && check->error()) return refuse(description, *check->error());
  // The check goes with the completion, once JUCE's format has made the instance.
  return slot->loadPluginAsync(description, id,
                               [check = std::move(check), completion = std::move(completion)](LoadPluginResult result) {
                                 if (completion) completion(std::move(result));
                               });
}

// Null means there is nothing to check, not a failure, so callers test the pointer before they ask
// for its error.
std::shared_ptr<const tessaro::Vst3FactoryCheck> PluginGroup::checkFactoryTexts(
    const juce::PluginDescription& description) const {
  if (description.pluginFormatName != "VST3") return nullptr;
  return std::make_shared<const tessaro::Vst3FactoryCheck>(description.fileOrIdentifier);
}

// Only the question whether the path resolves is answered here. The resolved file is discarded,
// and the load goes on with the description unchanged.
std::optional<juce::String> PluginGroup::pathError(const juce::PluginDescription& description) {
  if (description.pluginFormatName != "VST3") return std::nullopt;
  juce::String reason;
  if (tessaro::pathFile(description.fileOrIdentifier, &reason)) return std::nullopt;
  return "the path does not resolve: " + reason;
}

LoadPluginResult PluginGroup::refuse(const juce::PluginDescription& description, const juce::String& error) const {
  return PluginResult::errorAs<LoadPluginResult>("Cannot load " + description.fileOrIdentifier + ": " + error,
                                                 laneName);
}

// Erasing moves later slots down and the replacement joins at the end: A, B, C, empty becomes B,
// C, empty, new once A is removed. The others keep their relative order, but a slot index is no
// lasting handle. The gate has to cover the whole call, because the lane thread iterates this
// vector.
PluginResult PluginGroup::removePlugin(const juce::Uuid& id) {
  for (auto it = plugins.begin(); it != plugins.end(); ++it) {
    if ((*it)->getPluginId() != id) continue;
    // Copied now because erase destroys the Plugin and the log line still needs its name.
    const juce::String name = (*it)->logName();
    plugins.erase(it);
    ensurePluginSlotsAvailable();
    TSO_LOG(LogLevel::Info, "Plugin removed for instance id " + name + logSuffix);
    return PluginResult::success(id);
  }
  return PluginResult::pluginNotFound(id, laneName);
}

// A null id addresses every slot and hides them all, whatever visibility was asked for; the slots'
// own results are dropped and the answer is success.
PluginResult PluginGroup::setPluginGuiVisibility(const juce::Uuid& id, PluginVisibility visibility) {
  if (id.isNull()) {
    for (const auto& plugin : plugins) plugin->setGuiVisibility(PluginVisibility::HiddenByHideAll);
    return PluginResult::success(id);
  }
  if (Plugin* plugin = findPlugin(id)) return plugin->setGuiVisibility(visibility);
  return PluginResult::pluginNotFound(id, laneName);
}

PluginVisibilityResult PluginGroup::getPluginGuiVisibility(const juce::Uuid& id) {
  // Turned away before the lookup, which could otherwise answer with the visibility of an empty
  // slot.
  if (id.isNull())
    return PluginResult::errorAs<PluginVisibilityResult>(
        "Cannot retreive plugin visibility with an empty plugin instance id", laneName);
  if (Plugin* plugin = findPlugin(id)) return plugin->getGuiVisibility();
  return PluginResult::errorAs<PluginVisibilityResult>("No plugin found for plugin id " + id.toDashedString(), laneName);
}

PluginVisibilityResult PluginGroup::togglePluginGuiVisibility(const juce::Uuid& id) {
  if (id.isNull())
    return PluginResult::errorAs<PluginVisibilityResult>(
        "Cannot retreive plugin visibility with an empty plugin instance id", laneName);
  if (Plugin* plugin = findPlugin(id)) return plugin->toggleGuiVisibility();
  return PluginResult::errorAs<PluginVisibilityResult>("No plugin found for plugin id " + id.toDashedString(), laneName);
}

void PluginGroup::restorePluginGuiVisibility() {
  for (const auto& plugin : plugins) plugin->restoreGuiVisibility();
}

// Success says that the id was found and the switch passed on.
PluginResult PluginGroup::enablePluginProcessing(const juce::Uuid& id, bool enabled) {
  if (Plugin* plugin = findPlugin(id)) {
    plugin->enableProcessing(enabled);
    return PluginResult::success(id);
  }
  return PluginResult::pluginNotFound(id, laneName);
}

GetPluginStateResult PluginGroup::getPluginState(const juce::Uuid& id) {
  if (Plugin* plugin = findPlugin(id)) return plugin->getState();
  return PluginResult::errorAs<GetPluginStateResult>("No plugin found for plugin id " + id.toDashedString(), laneName);
}

PluginResult PluginGroup::setPluginState(const juce::Uuid& id, const juce::MemoryBlock& state) {
  if (Plugin* plugin = findPlugin(id)) return plugin->setState(state);
  return PluginResult::pluginNotFound(id, laneName);
}

std::map<juce::Uuid, double> PluginGroup::getProcessingPerformancePerPlugin() {
  std::map<juce::Uuid, double> loads;
  // Empty slots are left out, as their null ids would all fall on one key. A load of 0.25 is
  // reported as 25.0, rounded to float precision on the way.
  for (const auto& plugin : plugins)
    if (plugin->isLoaded()) loads[plugin->getPluginId()] = double(float(plugin->getProcessLoad() * 100.0));
  return loads;
}

void PluginGroup::resetProcessing() {
  for (const auto& plugin : plugins) plugin->resetProcessing();
}

// The slots run in series, so their latencies add up: 64, 0, 128 and 0 give 192.
int PluginGroup::getLatency() {
  int latency = 0;
  for (const auto& plugin : plugins) latency += plugin->getLatency();
  return latency;
}

// The playhead is read before a slot runs and the slot's latency is added afterwards, so each slot
// sees the delay of those before it but not its own. With latencies 64 and 128, the first slot
// gets the caller's delay, the second 64 more and the third 192 more.
void PluginGroup::process(juce::AudioBuffer<float>& buffer, AudioPlayheadDelay& playheadDelay) {
  for (const auto& plugin : plugins) {
    const AudioPlayhead playhead = playheadDelay.getDelayed();
    // The two hook calls bracket the slot on the calling thread, so between them the hook's owner
    // can tell which Plugin is running.
    if (processHook != nullptr) processHook(processHookUser, plugin.get(), 1);
    plugin->process(buffer, playhead);
    if (processHook != nullptr) processHook(processHookUser, plugin.get(), 0);
    playheadDelay.accumulateLatency(plugin->getLatency());
  }
}

// Unlike the parameter calls, an unknown id is not logged here; the caller just gets null.
ParameterLayout* PluginGroup::getPluginParameterLayout(const juce::Uuid& id) {
  Plugin* plugin = findPlugin(id);
  return plugin == nullptr ? nullptr : plugin->getParameterLayout();
}
