#pragma once
// The plug-ins of one lane inside the plug-in host: four slots, each a Plugin that stays allocated
// while the slot exists, processed in slot order. Requests run on JUCE's message thread; the lane
// thread runs process and resetProcessing. The lane's gate keeps the two apart: loads and unloads
// inside a Plugin take its structural side, and the lane's connection holds it for removals and
// state transfers.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "effects/lanes/plugins/i_plugin_group.h"
#include "effects/lanes/plugins/plugin.h"
#include "effects/lanes/threads/lane_gate.h"
#include "effects/pluginhost/vst3/vst3_factory_check.h"

class PluginGroup : public IPluginGroup {
 public:
  static constexpr int kSlotCount = 4;
  // Called around every slot's processing call, with phase 1 before and 0 after.
  using ProcessHook = void (*)(void* user, Plugin* plugin, int phase);

  // laneGate may be null: each Plugin then keeps a private gate.
  PluginGroup(juce::String laneName, LaneGate* laneGate);
  ~PluginGroup() override;

  void setParameter(const juce::Uuid& id, const juce::String& parameterId, float value) override;
  juce::String getParameterValueAsText(const juce::Uuid& id, const juce::String& parameterId) override;
  float getParameterValue(const juce::Uuid& id, const juce::String& parameterId) override;
  LoadPluginResult loadPlugin(const juce::PluginDescription& description, std::optional<juce::Uuid> id) override;
  PluginResult removePlugin(const juce::Uuid& id) override;
  PluginResult setPluginGuiVisibility(const juce::Uuid& id, PluginVisibility visibility) override;
  PluginVisibilityResult getPluginGuiVisibility(const juce::Uuid& id) override;
  PluginVisibilityResult togglePluginGuiVisibility(const juce::Uuid& id) override;
  void restorePluginGuiVisibility() override;
  PluginResult enablePluginProcessing(const juce::Uuid& id, bool enabled) override;
  GetPluginStateResult getPluginState(const juce::Uuid& id) override;
  PluginResult setPluginState(const juce::Uuid& id, const juce::MemoryBlock& state) override;
  // Percent of each loaded plug-in's real-time budget, by id.
  std::map<juce::Uuid, double> getProcessingPerformancePerPlugin() override;
  void resetProcessing() override;
  int getLatency() override;
  void process(juce::AudioBuffer<float>& buffer, AudioPlayheadDelay& playheadDelay) override;
  std::optional<LoadPluginResult> loadPluginAsync(const juce::PluginDescription& description,
                                                  std::optional<juce::Uuid> id,
                                                  std::function<void(LoadPluginResult)> completion) override;
  ParameterLayout* getPluginParameterLayout(const juce::Uuid& id) override;

  // Either the finished answer of a load (the slot is then null) or the slot to load into. A slot
  // that an asynchronous load has taken counts as in use, and so does the name it brings.
  std::pair<std::optional<LoadPluginResult>, Plugin*> findPluginForLoadPlugin(std::optional<juce::Uuid> id,
                                                                             const juce::PluginDescription& description);
  Plugin* findPlugin(const juce::Uuid& id) const;
  void ensurePluginSlotsAvailable();

  const std::vector<std::unique_ptr<Plugin>>& getPlugins() const noexcept { return plugins; }
  const juce::String& getLaneName() const noexcept { return laneName; }
  // Installed by the lane thread's runner before its thread starts and cleared after it ended.
  void setProcessHook(ProcessHook hook, void* user) noexcept {
    processHook = hook;
    processHookUser = user;
  }

 private:
  // The factory check of a VST3 plug-in, to be kept until JUCE's format has read the factory; none for
  // other formats.
  std::shared_ptr<const tessaro::Vst3FactoryCheck> checkFactoryTexts(const juce::PluginDescription& description) const;
  // Why a VST3 plug-in's path does not resolve through the checked conversion, which a relative or "~"
  // path needs before JUCE's format fills in the working or home folder as given; none when it does.
  static std::optional<juce::String> pathError(const juce::PluginDescription& description);
  LoadPluginResult refuse(const juce::PluginDescription& description, const juce::String& error) const;

  const juce::String laneName;
  const juce::String logSuffix;
  LaneGate* const laneGate;
  std::vector<std::unique_ptr<Plugin>> plugins;
  ProcessHook processHook = nullptr;
  void* processHookUser = nullptr;
};
