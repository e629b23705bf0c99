#pragma once
// The plug-in operations of one lane, whoever hosts its plug-ins: nobody (NoPluginHostGroup), the
// plug-in host process through the engine side's connection, or the host's own plug-in group.
// Plug-in ids are juce::Uuid; the null id addresses every plug-in of the group where an operation
// says so. Failures are results with an error message, never exceptions.
#include <functional>
#include <map>
#include <optional>

#include <juce_audio_processors/juce_audio_processors.h>

#include "effects/lanes/latency/audio_playhead_delay.h"
#include "effects/lanes/parameters/parameter_layout.h"
#include "effects/lanes/plugins/plugin_result.h"

class IPluginGroup {
 public:
  IPluginGroup() = default;
  virtual ~IPluginGroup() = default;
  IPluginGroup(const IPluginGroup&) = delete;
  IPluginGroup& operator=(const IPluginGroup&) = delete;

  virtual void setParameter(const juce::Uuid& pluginId, const juce::String& parameterId, float value) = 0;
  virtual juce::String getParameterValueAsText(const juce::Uuid& pluginId, const juce::String& parameterId) = 0;
  virtual float getParameterValue(const juce::Uuid& pluginId, const juce::String& parameterId) = 0;
  virtual LoadPluginResult loadPlugin(const juce::PluginDescription& description, std::optional<juce::Uuid> id) = 0;
  virtual PluginResult removePlugin(const juce::Uuid& pluginId) = 0;
  virtual PluginResult setPluginGuiVisibility(const juce::Uuid& pluginId, PluginVisibility visibility) = 0;
  virtual PluginVisibilityResult getPluginGuiVisibility(const juce::Uuid& pluginId) = 0;
  virtual PluginVisibilityResult togglePluginGuiVisibility(const juce::Uuid& pluginId) = 0;
  virtual void restorePluginGuiVisibility() = 0;
  virtual PluginResult enablePluginProcessing(const juce::Uuid& pluginId, bool enabled) = 0;
  virtual GetPluginStateResult getPluginState(const juce::Uuid& pluginId) = 0;
  virtual PluginResult setPluginState(const juce::Uuid& pluginId, const juce::MemoryBlock& state) = 0;
  // Each plug-in's processing load.
  virtual std::map<juce::Uuid, double> getProcessingPerformancePerPlugin() = 0;
  virtual void resetProcessing() = 0;
  // Samples.
  virtual int getLatency() = 0;
  // Audio thread.
  virtual void process(juce::AudioBuffer<float>& block, AudioPlayheadDelay& playheadDelay) = 0;
  // The engine's offline-render flag, passed before every block.
  virtual void setOfflineRender(bool) {}
  // A result inside the optional means the load completed at once and the completion is never
  // called; an empty optional means the completion will be called with the result.
  virtual std::optional<LoadPluginResult> loadPluginAsync(const juce::PluginDescription& description,
                                                          std::optional<juce::Uuid> id,
                                                          std::function<void(LoadPluginResult)> completion) = 0;
  virtual ParameterLayout* getPluginParameterLayout(const juce::Uuid&) { return nullptr; }

  std::function<void(const juce::Uuid&, const Parameter&)> onPluginParameterChanged;
  std::function<void(const juce::Uuid&)> onPluginEditorClosed;
  std::function<void(const juce::Uuid&, juce::Point<int>)> onPluginEditorMoved;
};
