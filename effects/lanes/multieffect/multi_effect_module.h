#pragma once
// The external multi-effect: a suite library named by path, loaded once per process and shared by
// every module, whose factory export makes the instances. A module runs a lane's block through its
// instances in creation order, cross-fades between processed and unprocessed signal when an
// instance is switched, can run switched-off instances on a background job, and loads zip presets.
//
// No lock of its own: the lane's gate keeps control calls apart from processing. The posted
// background job is the only hand-over between threads; every operation that touches instances
// waits for it first.
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <pluginterfaces/base/ipluginbase.h>

#include "effects/lanes/latency/audio_playhead_delay.h"
#include "effects/lanes/multieffect/multi_effect_bypass_dry_wet_mixer.h"
#include "effects/lanes/multieffect/multi_effect_instance.h"
#include "effects/lanes/threads/job_thread.h"
#include "effects/lanes/threads/lane_thread_pool.h"

class MultiEffectModule {
 public:
  using Instance = MultiEffectInstance;

  static constexpr const char* kFactoryExport = "GetPluginFactory_kmup";
  static constexpr int kEnableIndex = 8;
  static constexpr int kCrossFadeSamples = 220;
  static constexpr int kMaxBackgroundThreads = 3;

  // The loaded suite. Destroyed with the last module that holds it: the factory is released
  // before the library closes.
  struct DyLib {
    ~DyLib();
    void unload();

    bool configured = false;
    juce::DynamicLibrary library;
    Steinberg::IPluginFactory* factory = nullptr;
  };

  MultiEffectModule();
  ~MultiEffectModule();
  MultiEffectModule(const MultiEffectModule&) = delete;
  MultiEffectModule& operator=(const MultiEffectModule&) = delete;

  // Loads the suite unless the process already has one configured; true when configured after.
  bool open(const juce::File& libraryFile);
  Instance* createInstance();
  bool removeInstance(Instance* instance);
  void clear();
  // Index 0 to 7: macro k as parameter 62 + k; 8: on when value > 0, sent to the bypass parameter
  // as 0 (on) or 1 (off).
  bool setParameter(Instance* instance, int index, float value);
  bool setSkipBypassed(Instance* instance, bool skip);
  int updateLatency();
  bool resetProcessing();
  bool process(juce::AudioBuffer<float>& block, AudioPlayheadDelay& playheadDelay);
  // A refusal of the preset's own checks gives its text (as logged) to `rejection` when one is given;
  // a refusal of the suite gives none.
  bool loadPreset(Instance* instance, const juce::MemoryBlock& presetData, juce::String* rejection = nullptr);
  bool loadPreset(Instance* instance, const juce::File& presetFile);

  std::size_t instanceCount() const noexcept { return instances.size(); }
  const std::vector<std::unique_ptr<Instance>>& getInstances() const noexcept { return instances; }
  bool isConfigured() const noexcept { return library->configured && library->factory != nullptr; }

  // The live shared suite, or a new unconfigured one when none is alive.
  static std::shared_ptr<DyLib> acquireLibrary();

 private:
  bool processBypassedInBackground(juce::AudioBuffer<float>& block, AudioPlayheadDelay& playheadDelay);
  void waitForBackgroundJob();
  bool holds(const Instance* instance) const;
  static bool isFullyBypassed(const Instance& instance) noexcept;

  std::shared_ptr<DyLib> library;
  MultiEffectBypassDryWetMixer mixer;
  juce::AudioBuffer<float> scratch{2, 2048};
  juce::AudioBuffer<float> wet{2, 2048};
  std::vector<std::unique_ptr<Instance>> instances;
  std::unique_ptr<LaneThreadPool> backgroundPool;
  JobThread backgroundJob;
};

namespace tessaro {

// The process-wide switch that lets fully bypassed external instances run on a background job;
// read once per block without a lock.
void setBackgroundBypassProcessing(bool enabled) noexcept;
bool backgroundBypassProcessing() noexcept;

}  // namespace tessaro
