/*
 * Answers plug-in operations at once with results made from the given id and the lane label,
 * without keeping any record. Loads fail because no host is running, and operations on a single
 * plug-in report it as not found.
 */
#include "effects/lanes/plugins/no_plugin_host_group.h"

#include "effects/foundation/vocabulary/plugin_error_texts.h"

NoPluginHostGroup::NoPluginHostGroup(juce::String laneLabel_) : laneLabel(std::move(laneLabel_)) {}

LoadPluginResult NoPluginHostGroup::loadPlugin(const juce::PluginDescription&, std::optional<juce::Uuid>) {
  return PluginResult::errorAs<LoadPluginResult>(tessaro::plugin_errors::hostNotRunning, laneLabel);
}

PluginResult NoPluginHostGroup::removePlugin(const juce::Uuid& pluginId) {
  return PluginResult::pluginNotFound(pluginId, laneLabel);
}

// The null id has to be tested first: otherwise a request to hide all editors would fail on a lane
// that has nothing to hide.
PluginResult NoPluginHostGroup::setPluginGuiVisibility(const juce::Uuid& pluginId, PluginVisibility) {
  // The null id asks for every editor of the lane, of which there are none.
  if (pluginId.isNull()) return PluginResult::success(pluginId);
  return PluginResult::pluginNotFound(pluginId, laneLabel);
}

PluginVisibilityResult NoPluginHostGroup::getPluginGuiVisibility(const juce::Uuid& pluginId) {
  return PluginResult::pluginNotFoundAs<PluginVisibilityResult>(pluginId, laneLabel);
}

PluginVisibilityResult NoPluginHostGroup::togglePluginGuiVisibility(const juce::Uuid& pluginId) {
  // With no visibility to flip, toggling ends in the same not-found error as asking.
  return getPluginGuiVisibility(pluginId);
}

PluginResult NoPluginHostGroup::enablePluginProcessing(const juce::Uuid& pluginId, bool) {
  return PluginResult::pluginNotFound(pluginId, laneLabel);
}

GetPluginStateResult NoPluginHostGroup::getPluginState(const juce::Uuid& pluginId) {
  return PluginResult::pluginNotFoundAs<GetPluginStateResult>(pluginId, laneLabel);
}

PluginResult NoPluginHostGroup::setPluginState(const juce::Uuid& pluginId, const juce::MemoryBlock&) {
  return PluginResult::pluginNotFound(pluginId, laneLabel);
}

std::optional<LoadPluginResult> NoPluginHostGroup::loadPluginAsync(const juce::PluginDescription& description,
                                                                   std::optional<juce::Uuid> id,
                                                                   std::function<void(LoadPluginResult)>) {
  // The result is returned inside the optional, which by the interface's rule means the completion
  // is not called; calling it as well would report the load twice.
  return loadPlugin(description, id);
}
