// The engine's Loopcloud slot: one plug-in run in this process apart from the lanes.
#include "effects/engine/fxrack_engine.h"
#include "effects/foundation/logging/logger.h"
#include "effects/foundation/settings/path_setting.h"
#include "effects/pluginhost/pluginlist/plugin_list.h"
#include "effects/pluginhost/vst3/vst3_factory_check.h"

namespace {
constexpr const char* kLoopcloudName = "Loopcloud";
}

LoadPluginResult FxrackEngine::openLoopcloud() {
  PluginList list(tessaro::pluginScanDirectory().get());
  LoadPluginResult result;
  if (loopcloud.isLoaded()) {
    result.pluginId = loopcloud.getPluginId();
  } else {
    const juce::StringArray formats{"VST3", "AudioUnit"};
    std::optional<juce::PluginDescription> found = list.findPluginByName(kLoopcloudName, formats);
    if (!found) {
      list.listVst3PluginsWithoutOpening({});
      found = list.findPluginByName(kLoopcloudName, formats);
    }
    if (!found) return PluginResult::errorAs<LoadPluginResult>("Loopcloud plugin not found", {});
    std::optional<tessaro::PluginScanInHelper> helper;
    if (scanHelper) helper = *scanHelper;
    if (!list.scanSinglePluginIfNecessary(*found, "VST3", helper))
      return PluginResult::errorAs<LoadPluginResult>("Failed to scan Loopcloud plugin", {});
    // A listed plug-in is not scanned again, and its module may have changed since: its factory texts
    // are checked here, and the check is kept until JUCE's format has read them (one module entry).
    std::optional<tessaro::Vst3FactoryCheck> check;
    if (found->pluginFormatName == "VST3") check.emplace(found->fileOrIdentifier);
    if (check && check->error())
      return PluginResult::errorAs<LoadPluginResult>("Cannot load " + found->fileOrIdentifier + ": " + *check->error(),
                                                     {});
    result = loopcloud.loadPlugin(*found, std::nullopt);
  }
  if (result.pluginId) {
    LaneGate& gate = loopcloud.getGate();
    if (gate.beginStructuralChange()) {
      loopcloud.enableProcessing(true);
      gate.endStructuralChange();
    }
    loopcloud.setGuiVisibility(PluginVisibility(1));
  }
  return result;
}

void FxrackEngine::processLoopcloudAudio(juce::AudioBuffer<float>& buffer, const AudioPlayhead& playhead) {
  const LaneGate::ProcessingScope scope(loopcloud.getGate());
  if (!scope) return;
  loopcloud.process(buffer, playhead);
  buffer.applyGain(0, buffer.getNumSamples(), loopcloudOutputGain.getCurrentValue());
}
