// The engine's plug-in, editor and host operations.
#include <mutex>

#include "effects/engine/fxrack_engine.h"
#include "effects/foundation/logging/logger.h"
#include "effects/foundation/realtime/audio_workgroup.h"
#include "effects/foundation/settings/path_setting.h"
#include "effects/playback/plugin_editor_windows.h"
#include "effects/pluginhost/message_values.h"
#include "effects/pluginhost/pluginlist/plugin_list.h"

using tessaro::LogLevel;

// Settles which description to load without loading anything: the scan list comes first, then the
// saved description, then a scan of the match if it needs one. On success the result carries the
// description and no plug-in id; the caller passes that description on to loadPlugin.
LoadPluginResult FxrackEngine::findPluginToLoad(const juce::PluginDescription& description,
                                                const juce::String& savedDescription, const juce::String& laneLabel) {
  // The list is made anew on each call, from the scan directory in effect at that moment.
  PluginList list(tessaro::effectivePluginScanDirectory());
  if (!pluginHost) return PluginResult::errorAs<LoadPluginResult>("The plugin host is not running", laneLabel);
  std::optional<juce::PluginDescription> found = list.findPlugin(description);
  // The saved text counts only when the list has no match. Text that does not parse, such as "<not
  // xml", or does not load as a description leaves found empty and ends in the "Cannot find
  // plugin" error below.
  if (!found && savedDescription.isNotEmpty()) {
    if (const std::unique_ptr<juce::XmlElement> xml =
            tessaro::parseXmlText(savedDescription, tessaro::kPluginDescriptionNesting)) {
      juce::PluginDescription saved;
      if (saved.loadFromXml(*xml)) {
        TSO_LOG(LogLevel::Warn,
                "Plugin not in the scan list, loading it from its saved description: " + saved.fileOrIdentifier);
        found = saved;
      }
    }
  }
  if (!found)
    return PluginResult::errorAs<LoadPluginResult>("Cannot find plugin with name '" + description.name +
                                                       "' and format '" + description.pluginFormatName + "'",
                                                   laneLabel);
  // scanHelper is set once a host has started; until then the scan is passed an empty option.
  std::optional<tessaro::PluginScanInHelper> helper;
  if (scanHelper) helper = *scanHelper;
  // The scan works on found itself and can complete it: a saved description with only a name, a
  // format and a path comes back with its unique id. The result must therefore be filled after
  // this call.
  if (!list.scanSinglePluginIfNecessary(*found, description.pluginFormatName, helper))
    return PluginResult::errorAs<LoadPluginResult>(
        "Plugin Scan Failed: Failed to scan '" + found->descriptiveName + "'", laneLabel);
  LoadPluginResult result;
  result.description = *found;
  return result;
}

// The lane is made even when the load is then refused, for example because no host is running.
LoadPluginResult FxrackEngine::loadPlugin(std::size_t lane, const juce::PluginDescription& description,
                                          std::optional<juce::Uuid> id) {
  return getOrCreateFxrackInstance(lane)->getPluginGroup().loadPlugin(description, id);
}

std::optional<LoadPluginResult> FxrackEngine::loadPluginAsync(std::size_t lane,
                                                              const juce::PluginDescription& description,
                                                              std::optional<juce::Uuid> id,
                                                              std::function<void(LoadPluginResult)> onLoaded) {
  return getOrCreateFxrackInstance(lane)->getPluginGroup().loadPluginAsync(description, id, std::move(onLoaded));
}

PluginResult FxrackEngine::removePlugin(std::size_t lane, const juce::Uuid& pluginId) {
  return getOrCreateFxrackInstance(lane)->getPluginGroup().removePlugin(pluginId);
}

PluginResult FxrackEngine::setPluginState(std::size_t lane, const juce::Uuid& pluginId, const juce::MemoryBlock& state) {
  return getOrCreateFxrackInstance(lane)->getPluginGroup().setPluginState(pluginId, state);
}

GetPluginStateResult FxrackEngine::getPluginState(std::size_t lane, const juce::Uuid& pluginId) {
  return getOrCreateFxrackInstance(lane)->getPluginGroup().getPluginState(pluginId);
}

// Switching processing on or off enters the gate as a block does. It fails at once during a
// structural change, with an error that names the lane, where setParameter drops its batch
// silently.
PluginResult FxrackEngine::enablePluginProcessing(std::size_t lane, const juce::Uuid& pluginId, bool enable) {
  const std::shared_ptr<Fxrack> instance = getOrCreateFxrackInstance(lane);
  const LaneGate::ProcessingScope scope(instance->getLaneGate());
  if (!scope)
    return PluginResult::error("The lane is busy with a structural change", juce::String(juce::uint64(lane)));
  return instance->getPluginGroup().enablePluginProcessing(pluginId, enable);
}

void FxrackEngine::setParameter(std::size_t lane, std::span<const ParameterChange> changes) {
  const std::shared_ptr<Fxrack> instance = getOrCreateFxrackInstance(lane);
  // One scope covers the whole batch, so no structural change can start between two of its
  // entries. The entries are applied in the order given, and a refused batch is dropped as a
  // whole, without a result or a log line.
  const LaneGate::ProcessingScope scope(instance->getLaneGate());
  if (!scope) return;
  for (const ParameterChange& change : changes) instance->setParameter(change.pluginId, change.parameterId, change.value);
}

juce::String FxrackEngine::getParameterValueAsText(std::size_t lane, const juce::Uuid& pluginId,
                                                   const juce::String& parameterId) {
  return getOrCreateFxrackInstance(lane)->getPluginGroup().getParameterValueAsText(pluginId, parameterId);
}

// Reads without entering the gate, so a value can still be asked for during a structural change.
float FxrackEngine::getParameterValue(std::size_t lane, const juce::Uuid& pluginId, const juce::String& parameterId) {
  return getOrCreateFxrackInstance(lane)->getParameterValue(pluginId, parameterId);
}

// The pointer may be null, as for the plug-in layout of a lane without a host, and it does not
// keep the lane alive.
ParameterLayout* FxrackEngine::getParameterLayout(std::size_t lane, Fxrack::ProcessingType type) {
  return getOrCreateFxrackInstance(lane)->getParameterLayout(type);
}

// The caller must already hold lanesLock, because the loop walks lanes and this method takes no
// lock itself. Every lane but the target gets the visibility request with the null id; without a
// target no lane is spared.
void FxrackEngine::closeOtherEditors(std::optional<std::size_t> target) {
  const std::int64_t now = juce::Time::currentTimeMillis();
  // Two calls within the same millisecond give a difference of 0 and are logged; a difference of 1
  // is not. The line is only a notice, and the change goes on either way.
  if (now - lastVisibilityChange < 1) TSO_LOG(LogLevel::Info, "Rapid visibility changes detected!!");
  lastVisibilityChange = now;
  for (const auto& [index, instance] : lanes)
    if (!target || index != *target)
      instance->getPluginGroup().setPluginGuiVisibility(juce::Uuid::null(), PluginVisibility(2));
}

PluginResult FxrackEngine::setPluginGuiVisibility(std::size_t lane, const juce::Uuid& pluginId,
                                                  PluginVisibility visibility) {
  // The lane is fetched before the lock is taken: fetching may add a lane, while the shared lock
  // is there to keep lanes unchanged during the loop in closeOtherEditors.
  const std::shared_ptr<Fxrack> instance = getOrCreateFxrackInstance(lane);
  std::shared_lock lock(lanesLock);
  // The other lanes are dealt with first, so the requested editor is changed last.
  closeOtherEditors(lane);
  return instance->getPluginGroup().setPluginGuiVisibility(pluginId, visibility);
}

PluginVisibilityResult FxrackEngine::getPluginGuiVisibility(std::size_t lane, const juce::Uuid& pluginId) {
  return getOrCreateFxrackInstance(lane)->getPluginGroup().getPluginGuiVisibility(pluginId);
}

PluginVisibilityResult FxrackEngine::togglePluginGuiVisibility(std::size_t lane, const juce::Uuid& pluginId) {
  const std::shared_ptr<Fxrack> instance = getOrCreateFxrackInstance(lane);
  std::shared_lock lock(lanesLock);
  closeOtherEditors(lane);
  return instance->getPluginGroup().togglePluginGuiVisibility(pluginId);
}

void FxrackEngine::hideAllPluginGuis() {
  std::shared_lock lock(lanesLock);
  closeOtherEditors(std::nullopt);
}

void FxrackEngine::restorePluginGuiVisibility(std::size_t lane) {
  const std::shared_ptr<Fxrack> instance = getOrCreateFxrackInstance(lane);
  std::shared_lock lock(lanesLock);
  closeOtherEditors(lane);
  instance->getPluginGroup().restorePluginGuiVisibility();
}

// Editor windows can belong to this process or to the plug-in host, so both are asked; without a
// host only the local ones are.
void FxrackEngine::bringPluginEditorsToFront() {
  PluginEditorWindows::bringAllToFront();
  if (pluginHost) pluginHost->bringPluginEditorsToFront();
}

void FxrackEngine::setPluginEditorsHidden(bool hidden) {
  // The flag is remembered as well as passed on, because startPluginHost hands it to a host that
  // is started later.
  editorsHidden = hidden;
  PluginEditorWindows::setHidden(hidden);
  if (pluginHost) pluginHost->setPluginEditorsHidden(hidden);
}

std::map<juce::Uuid, double> FxrackEngine::getProcessingPerformancePerPlugin(std::size_t lane) {
  return getOrCreateFxrackInstance(lane)->getPluginGroup().getProcessingPerformancePerPlugin();
}

float FxrackEngine::getProcessingPerformance() {
  std::shared_lock lock(lanesLock);
  float total = 0.0f;
  for (const auto& entry : lanes) total += float(double(entry.second->getProcessingLoad()));
  // The loopcloud load is scaled by 100 before it joins the lanes' loads, so 0.25 adds 25. The sum
  // is not capped.
  total += float(loopcloud.getProcessLoad() * 100.0);
  return total;
}

// Returns an empty string on success and the error text on failure. A call while a host is running
// also returns an empty string, and its settings are ignored. A failed start leaves pluginHost and
// scanHelper unset, so the start can be tried again.
juce::String FxrackEngine::startPluginHost(const PluginHostSettings& settings) {
  if (pluginHost) return {};
  tessaro::PluginHost::Config config = settings.config;
  // The helper path and arguments replace whatever the given config holds in these two fields.
  config.hostPath = settings.helperPath;
  config.hostArguments = settings.helperArguments;
  auto host = std::make_shared<tessaro::PluginHost>(config);
  // Passed on before the start, so the host begins with the current hidden state.
  host->setPluginEditorsHidden(editorsHidden);
  // The host holds the slot weakly, so an event that arrives after the slot is gone is dropped.
  // The callback is loaded anew for each event, which lets it be exchanged while the host runs;
  // both a missing and an empty function are skipped.
  host->setEventCallback([holder = std::weak_ptr<HostEventCallbackSlot>(hostEventCallbackSlot)](
                             const tessaro::PluginHostEvent& event) {
    const std::shared_ptr<HostEventCallbackSlot> slot = holder.lock();
    if (!slot) return;
    if (const std::shared_ptr<const HostEventCallback> callback = slot->current.load(); callback && *callback)
      (*callback)(event);
  });
  if (explicitWorkgroup) host->notifyWorkgroupChanged();
  juce::String error;
  if (!host->start(error)) {
    TSO_LOG(LogLevel::Error, "The plugin host did not start: " + error);
    return error;
  }
  // Set only after a successful start, since the methods here take a non-null pluginHost to mean a
  // running host.
  pluginHost = host;
  if (!explicitWorkgroup) {
    // Registered only after the start has succeeded, so a failed start leaves no listener behind.
    // The weak pointer keeps the listener from prolonging the host's life.
    workgroupListenerId = tessaro::addAudioWorkgroupListener([weak = std::weak_ptr<tessaro::PluginHost>(host)](void*) {
      if (const std::shared_ptr<tessaro::PluginHost> live = weak.lock()) live->notifyWorkgroupChanged();
    });
  }
  // Scans run the same program with the same arguments as the host.
  scanHelper = tessaro::PluginScanInHelper{juce::File(settings.helperPath), settings.helperArguments,
                                           kScanHelperTimeoutMs};
  std::shared_lock lock(lanesLock);
  // Lanes made before the host started have no connection yet and get it here.
  for (const auto& entry : lanes) entry.second->attachPluginHost(pluginHost);
  return {};
}
