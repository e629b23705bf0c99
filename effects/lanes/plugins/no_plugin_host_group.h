#pragma once
// The plug-in group of a lane while no plug-in host is attached: it hosts nothing, refuses every
// load with "The plugin host is not running" and every operation on a plug-in as not found, and its
// processing passes audio unchanged with no latency. Stateless apart from its label, so any thread
// may call it.
#include "effects/lanes/plugins/i_plugin_group.h"

class NoPluginHostGroup : public IPluginGroup {
 public:
  // The lane's number in decimal.
  explicit NoPluginHostGroup(juce::String laneLabel);

  void setParameter(const juce::Uuid&, const juce::String&, float) override {}
  juce::String getParameterValueAsText(const juce::Uuid&, const juce::String&) override { return {}; }
  float getParameterValue(const juce::Uuid&, const juce::String&) override { return 0.0f; }
  LoadPluginResult loadPlugin(const juce::PluginDescription& description, std::optional<juce::Uuid> id) override;
  PluginResult removePlugin(const juce::Uuid& pluginId) override;
  PluginResult setPluginGuiVisibility(const juce::Uuid& pluginId, PluginVisibility visibility) override;
  PluginVisibilityResult getPluginGuiVisibility(const juce::Uuid& pluginId) override;
  PluginVisibilityResult togglePluginGuiVisibility(const juce::Uuid& pluginId) override;
  void restorePluginGuiVisibility() override {}
  PluginResult enablePluginProcessing(const juce::Uuid& pluginId, bool enabled) override;
  GetPluginStateResult getPluginState(const juce::Uuid& pluginId) override;
  PluginResult setPluginState(const juce::Uuid& pluginId, const juce::MemoryBlock& state) override;
  std::map<juce::Uuid, double> getProcessingPerformancePerPlugin() override { return {}; }
  void resetProcessing() override {}
  int getLatency() override { return 0; }
  void process(juce::AudioBuffer<float>&, AudioPlayheadDelay&) override {}
  std::optional<LoadPluginResult> loadPluginAsync(const juce::PluginDescription& description,
                                                  std::optional<juce::Uuid> id,
                                                  std::function<void(LoadPluginResult)> completion) override;

  const juce::String& getLaneLabel() const noexcept { return laneLabel; }

 private:
  const juce::String laneLabel;
};
