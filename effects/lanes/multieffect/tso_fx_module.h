#pragma once
// The effects library's own multi-effect: each instance runs one rack compiled from a tsofx preset,
// steered by nine macros (eight rack controls and an on/off switch). Every rack is prepared for
// 44100 Hz, blocks of up to 2048 frames and the global latency of 5 ms, and a preset whose graph
// needs more is refused, so every loaded instance adds exactly 221 samples whatever it runs.
//
// No lock of its own: the lane's gate keeps structural calls (loadPreset, removeInstance, clear,
// destruction) apart from processing and macro changes. setParameter may run while another thread
// processes; what it hands a running rack is atomic there. process allocates, locks and logs nothing.
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "effects/lanes/latency/audio_playhead_delay.h"
#include "effects/presets/asset_loader.h"
#include "effects/rack/rack.h"

class TsoFxModule {
 public:
  static constexpr std::size_t kMaxPresetBytes = 4194304;
  static constexpr double kGlobalLatencyMs = 5.0;
  static constexpr double kSampleRate = 44100.0;
  static constexpr int kMaxBlock = 2048;
  static constexpr int kMacroCount = 8;
  static constexpr int kEnableIndex = 8;
  static constexpr double kDefaultBpm = 120.0;

  struct Instance {
    std::unique_ptr<tso::Rack> rack;
    // The last value given to each macro, as given; carried over to every rack loaded later.
    std::array<std::optional<float>, kMacroCount> macroValues;
    bool enabled = false;
    juce::String name;
  };

  // Preset assets are looked up in the folder: the shared loader's search roots become that folder.
  explicit TsoFxModule(const juce::File& folder);
  ~TsoFxModule();
  TsoFxModule(const TsoFxModule&) = delete;
  TsoFxModule& operator=(const TsoFxModule&) = delete;

  // A fresh instance, without a rack, switched off; the module keeps ownership.
  Instance* createInstance();
  bool removeInstance(Instance* instance);
  void clear();

  // Builds, prepares and installs a rack from tsofx text, carrying the instance's macros and on/off
  // state over. A refused preset is logged and leaves the instance as it was.
  // A refusal's text (as logged) goes to `rejection` when one is given.
  bool loadPreset(Instance* instance, const juce::MemoryBlock& presetData, juce::String* rejection = nullptr);
  // Index 0 to 7 sets that control, 8 switches the instance on (value > 0) or off.
  bool setParameter(Instance* instance, int index, float value);
  // Runs every rack in instance order, in place, each seeing the playhead its input lies behind.
  bool process(juce::AudioBuffer<float>& buffer, AudioPlayheadDelay& playheadDelay);
  bool resetProcessing();
  int getLatency() const;

  std::size_t instanceCount() const noexcept { return instances.size(); }

 private:
  Instance* find(const Instance* instance) const;

  std::vector<std::unique_ptr<Instance>> instances;
};

// What the first byte after leading blanks (space, tab to carriage return) must be: '{'.
bool isTsoFxPresetData(const juce::MemoryBlock& data);

// The asset loader of every TsoFxModule of the process, made on first use.
tso::AssetLoader& sharedAssetLoader();
