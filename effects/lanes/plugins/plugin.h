#pragma once
// One hosted VST3 effect plug-in of a lane: loaded as a stereo effect from its description, its
// parameters turned into a layout of External parameters, prepared for 44100 Hz and 2048-frame
// blocks, run on the lane's blocks or bypassed while keeping its latency, with slow blocks
// reported. Loading, unloading and the editor run on JUCE's message thread; processing runs on the
// lane's audio thread inside the gate's processing scope that its caller takes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <juce_audio_processors/juce_audio_processors.h>

#include "effects/foundation/logging/realtime_log_limit.h"
#include "effects/lanes/latency/audio_playhead.h"
#include "effects/lanes/latency/sample_delay.h"
#include "effects/lanes/parameters/parameter_layout.h"
#include "effects/lanes/plugins/plugin_result.h"
#include "effects/lanes/plugins/plugin_visibility.h"
#include "effects/lanes/plugins/plugin_window.h"
#include "effects/lanes/threads/lane_gate.h"

class Plugin : public juce::AudioProcessorListener {
 public:
  static constexpr double kSampleRate = 44100.0;
  static constexpr int kBlockSize = 2048;
  // The bypass delay is sized once, at load, for this latency (2 s), so that processing never
  // allocates; a plug-in reporting more is compensated up to it.
  static constexpr int kLargestLatency = 88200;
  static constexpr std::uint32_t kSlowReportIntervalMs = 10000;

  explicit Plugin(juce::String laneLabel);
  ~Plugin() override;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // Makes the instance use the lane's gate instead of its own.
  void setLaneGate(LaneGate& laneGate) noexcept { gate = &laneGate; }

  // Message thread. The new instance is created and configured first and replaces the loaded one
  // under the gate only when it is ready, so a failed load leaves the earlier plug-in loaded.
  LoadPluginResult loadPlugin(const juce::PluginDescription& description, std::optional<juce::Uuid> id);
  // The second half of a load, also for instances that JUCE created asynchronously.
  LoadPluginResult finalizeLoadPlugin(LoadPluginResult pending, std::unique_ptr<juce::AudioPluginInstance> instance);
  // Message thread: the instance is created asynchronously and swapped in under the gate when JUCE
  // delivers it (as loadPlugin does it). Empty when the completion will be called, on the message
  // thread, unless this Plugin is destroyed first; a result when the load ended at once (the
  // completion is then never called).
  std::optional<LoadPluginResult> loadPluginAsync(const juce::PluginDescription& description,
                                                  std::optional<juce::Uuid> id,
                                                  std::function<void(LoadPluginResult)> completion);
  // An asynchronous load is under way: the Plugin is taken for it although nothing is loaded yet.
  bool isLoadPending() const noexcept { return pendingLoad.has_value(); }
  // The name of the plug-in that the pending load brings (empty without one).
  juce::String getPendingLoadName() const { return pendingLoad ? pendingLoad->name : juce::String(); }
  // Unloads under the gate: empty when done, else the refusal to return.
  std::optional<LoadPluginResult> unloadBeforeLoading();
  // The pending result of a load, or the refusal of an instrument.
  LoadPluginResult prepareLoadResult(const juce::PluginDescription& description, std::optional<juce::Uuid> id);
  void unload();
  // The caller holds the gate's structural side.
  void unloadUnderGate();

  // Any thread.
  void enableProcessing(bool on);
  // Audio thread, inside the gate's processing scope.
  void process(juce::AudioBuffer<float>& block, const AudioPlayhead& playhead);
  void resetProcessing();

  // Message thread: opens or raises the editor window (Visible) or closes it (Hidden, or
  // HiddenByHideAll for a request to hide every editor).
  PluginResult setGuiVisibility(PluginVisibility requested);
  PluginWindow* getEditorWindow() const noexcept { return editorWindow.get(); }
  const std::optional<juce::Point<int>>& getEditorPosition() const noexcept { return editorPosition; }
  // Where the editor window opens next.
  void setEditorPosition(juce::Point<int> position) { editorPosition = position; }
  // The stored visibility, checked against the window; an error when nothing is loaded or the two
  // disagree.
  PluginVisibilityResult getGuiVisibility();
  // Visible becomes Hidden, anything else Visible.
  PluginVisibilityResult toggleGuiVisibility();
  // Reopens an editor closed by a request to hide every editor.
  void restoreGuiVisibility();

  // A VST3 instance is loaded.
  bool isVST3() const;
  // A VST3 instance applies parameter changes at its next block: one block of no samples lets them
  // reach its state. Message thread, while the caller holds the gate's structural side.
  void flushParameterChanges();
  // flushParameterChanges, then readState.
  GetPluginStateResult getState();
  // The instance's state, read with its processing suspended; the result carries no plug-in id.
  GetPluginStateResult readState();
  // Hands the state to the instance with its processing suspended; later engine-side values apply
  // at once (the 250 ms guard is cleared).
  PluginResult setState(const juce::MemoryBlock& state);

  // The parameter with that id, else the first with that name.
  Parameter* findParameter(const juce::String& idOrName) const;
  // The host side's way of setting a plug-in parameter: ignored within 250 ms of the plug-in's own
  // change of it; no allocation or lock unless the id is unknown.
  void setParameter(const juce::String& parameterId, float value);
  // The hosted parameter's value text, a blank and its unit label; empty without a hosted one.
  juce::String getParameterValueAsText(const juce::String& parameterId) const;
  // The hosted parameter's normalised value; 0 without a hosted one.
  float getParameterValue(const juce::String& parameterId) const;

  int getLatency() const;
  double getProcessLoad() const { return loadMeasurer.getLoadAsProportion(); }
  bool isLoaded() const noexcept { return instance != nullptr; }
  int getNumChannels() const;
  // "<name>-<first group of the id>", or empty when nothing is loaded.
  juce::String logName() const;
  const juce::Uuid& getPluginId() const noexcept { return pluginId; }
  ParameterLayout* getParameterLayout() const noexcept { return parameterLayout.get(); }
  PluginVisibility getVisibility() const noexcept { return visibility; }
  LaneGate& getGate() const noexcept { return *gate; }
  const juce::String& getLaneLabel() const noexcept { return laneLabel; }
  const juce::String& getLogSuffix() const noexcept { return logSuffix; }
  const std::optional<juce::PluginDescription>& getDescription() const noexcept { return description; }
  juce::AudioPluginInstance* getInstance() const noexcept { return instance.get(); }
  bool isProcessingEnabled() const noexcept { return processingEnabled.load(); }

  // Builds the External parameters of an instance's parameter list.
  static ParameterLayout buildParameterLayout(juce::AudioProcessor& processor);

  void audioProcessorParameterChanged(juce::AudioProcessor* processor, int parameterIndex, float newValue) override;
  // JUCE calls it on the thread that changed the instance's latency (the message thread for a hosted
  // VST3 instance); the processing thread reads the copy kept here instead of the instance's plain
  // int.
  void audioProcessorChanged(juce::AudioProcessor* processor, const ChangeDetails& details) override {
    if (details.latencyChanged && processor != nullptr) instanceLatency.store(processor->getLatencySamples());
  }

  std::function<void(const juce::Uuid&, const Parameter&)> onParameterChanged;
  std::function<void(const juce::Uuid&)> onEditorClosed;
  std::function<void(const juce::Uuid&, juce::Point<int>)> onEditorMoved;

  AudioPlayhead playhead;

 private:
  static std::optional<LoadPluginResult> configureStereo(juce::AudioPluginInstance& instance, const juce::String& name);
  void reportSlowBlock(double elapsedMs);
  void placeNewWindow();

  const juce::String laneLabel;
  const juce::String logSuffix;
  juce::AudioProcessLoadMeasurer loadMeasurer;
  bool slowReported = false;
  std::uint32_t lastSlowReportMs = 0;
  std::uint32_t slowBlocks = 0;
  double slowestMs = 0.0;
  juce::AudioBuffer<float> localBuffer;
  std::shared_ptr<juce::AudioPluginFormatManager> formatManager;
  SampleDelay bypassDelay;
  std::atomic<bool> processingEnabled{false};
  bool wasProcessing = false;
  std::unique_ptr<juce::AudioPluginInstance> instance;
  std::unique_ptr<ParameterLayout> parameterLayout;
  juce::Uuid pluginId = juce::Uuid::null();
  std::unique_ptr<PluginWindow> editorWindow;
  std::optional<juce::PluginDescription> description;
  juce::AudioPluginInstance* preparedInstance = nullptr;
  std::optional<juce::Point<int>> editorPosition;
  PluginVisibility visibility = PluginVisibility::Hidden;
  // logName() of the loaded plug-in and the slow-block report's name, fixed at load so that the
  // audio thread builds no text.
  juce::String loadedName;
  juce::String reportName;
  juce::MidiBuffer midi;
  LaneGate ownGate;
  LaneGate* gate = &ownGate;
  tessaro::RealtimeLogLimit channelMismatchLimit;
  tessaro::RealtimeLogLimit lengthMismatchLimit;
  tessaro::RealtimeLogLimit missingParameterLimit;
  std::optional<juce::PluginDescription> pendingLoad;
  std::atomic<int> instanceLatency{0};

  JUCE_DECLARE_WEAK_REFERENCEABLE(Plugin)
};
