#pragma once
// A lane's set of multi-effect instances, named by id. The lane's multi-effect path decides once
// which module runs them: a folder gives the own tsofx module, anything else the external suite.
// Instances run in creation order; ids are listed in id order.
//
// No lock of its own: the lane's gate keeps control calls apart from process and resetProcessing.
#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "effects/foundation/logging/realtime_log_limit.h"
#include "effects/lanes/latency/audio_playhead_delay.h"
#include "effects/lanes/multieffect/multi_effect_module.h"
#include "effects/lanes/multieffect/tso_fx_module.h"

class MultiEffects {
 public:
  using Parameters = std::array<std::optional<float>, 9>;
  using Handle = std::variant<TsoFxModule::Instance*, MultiEffectModule::Instance*>;

  explicit MultiEffects(const std::optional<juce::File>& path);
  ~MultiEffects();
  MultiEffects(const MultiEffects&) = delete;
  MultiEffects& operator=(const MultiEffects&) = delete;

  // The new instance's id, switched off, with its preset loaded; empty when the id is taken, the
  // module made no instance or the preset was refused (whose reason goes to `rejection` when one
  // is given): no instance is left then.
  std::optional<juce::Uuid> loadInstance(const juce::MemoryBlock& presetData,
                                         const std::optional<juce::Uuid>& id = std::nullopt,
                                         juce::String* rejection = nullptr);
  bool removeInstance(const juce::Uuid& id);
  std::vector<juce::Uuid> getInstanceIds() const;
  // Hands each instance id, in id order, to visit(id) without allocating; their count.
  template <typename Visit>
  std::size_t visitInstanceIds(Visit&& visit) const {
    for (const auto& entry : instances) visit(entry.first);
    return instances.size();
  }
  bool setPreset(const juce::Uuid& id, const juce::MemoryBlock& presetData);
  // Called on the lane's render thread: an unknown id (one the render still names after its instance
  // went) is logged through the real-time slots, allocating nothing.
  bool setParameters(const juce::Uuid& id, const Parameters& parameters);
  bool setSkipBypassed(const juce::Uuid& id, bool skip);
  int getLatency();
  void resetProcessing();
  void process(juce::AudioBuffer<float>& block, AudioPlayheadDelay& playheadDelay);
  void clear();

  bool isInitialized() const noexcept { return initialized; }
  bool usesTsoFxModule() const noexcept { return tsoFxModule != nullptr; }

 private:
  bool loadPresetInto(const Handle& handle, const juce::MemoryBlock& presetData, juce::String* rejection = nullptr);
  void setParametersOf(const Handle& handle, const Parameters& parameters);

  std::unique_ptr<MultiEffectModule> externalModule;
  std::unique_ptr<TsoFxModule> tsoFxModule;
  bool initialized = false;
  std::map<juce::Uuid, Handle> instances;
  // An id the lane's render thread still names after its instance went: one line a second of each.
  tessaro::RealtimeLogLimit unknownParametersIdLimit;
  tessaro::RealtimeLogLimit unknownSkipIdLimit;
};
