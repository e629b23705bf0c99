#pragma once
// The multi-lane effects engine: the lanes (one Fxrack per lane index), the latency compensation
// that aligns them, the Loopcloud plug-in and the link to the out-of-process plug-in host. A new
// engine holds no lane, no plug-in and no host and has started nothing; lanes come into being when
// they are first named.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>

#include <juce_audio_basics/juce_audio_basics.h>

#include "effects/lanes/latency/latency_compensator.h"
#include "effects/lanes/plugins/plugin.h"

class Fxrack;
namespace tessaro {
class PluginHost;
}

class FxrackEngine {
 public:
  FxrackEngine();
  ~FxrackEngine();
  FxrackEngine(const FxrackEngine&) = delete;
  FxrackEngine& operator=(const FxrackEngine&) = delete;

  // Removes every lane and the Loopcloud plug-in and empties the compensator; the Loopcloud output
  // gain goes to 1 over 44 samples (1 ms).
  void reset();

  std::size_t getLaneCount() const;
  int getTotalLatency() const noexcept { return latencyCompensator.getTotalLatency(); }
  bool hasPluginHost() const noexcept { return pluginHost != nullptr; }
  bool isOfflineRender() const noexcept { return offlineRender; }
  bool hasMultiEffects() const noexcept { return multiEffects; }
  Plugin& getLoopcloudPlugin() noexcept { return loopcloud; }
  const juce::SmoothedValue<float>& getLoopcloudOutputGain() const noexcept { return loopcloudOutputGain; }

 private:
  bool multiEffects = true;
  bool offlineRender = false;
  mutable std::shared_mutex lanesLock;
  // Shared so that a call still inside a lane keeps it alive while the lane is removed.
  std::map<std::size_t, std::shared_ptr<Fxrack>> lanes;
  LatencyCompensator latencyCompensator;
  LatencyCompensator::LaneLatencies processAudioLatencies;
  LatencyCompensator::LaneLatencies mixerLatencies;
  Plugin loopcloud{juce::String()};
  juce::SmoothedValue<float> loopcloudOutputGain{0.0f};
  std::int64_t lastVisibilityChange = 0;
  std::function<void(std::size_t, const juce::Uuid&, const Parameter&)> parameterChangedCallback;
  std::shared_ptr<tessaro::PluginHost> pluginHost;
  bool editorsHidden = false;
  std::uint64_t workgroup = 0;
  bool explicitWorkgroup = false;
  int workgroupListenerId = 0;
};
