#pragma once
// The effects chain of one lane: the track compressor (two compressor stages driven by one amount),
// the transition effects, the effect block, the lane's multi-effects, its plug-in group and the
// production effects with their limiter, always in that order, at 44100 Hz, two channels and at
// most 2048 frames a block. Everything is prepared when the lane is made.
//
// Processing, latency queries and resets reached through the engine run inside the lane's gate;
// parameter values are single atomic floats that take no lock.
#include <atomic>
#include <memory>
#include <optional>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "effects/lanes/latency/audio_playhead.h"
#include "effects/lanes/latency/audio_playhead_delay.h"
#include "effects/lanes/multieffect/multi_effects.h"
#include "effects/lanes/parameters/parameter.h"
#include "effects/lanes/parameters/parameter_layout.h"
#include "effects/lanes/plugins/no_plugin_host_group.h"
#include "effects/lanes/stages/compressor_stage.h"
#include "effects/lanes/stages/effect_block.h"
#include "effects/lanes/stages/production_effects.h"
#include "effects/lanes/stages/transition_effects.h"
#include "effects/lanes/threads/lane_gate.h"
#include "effects/pluginhost/client/client_connection.h"

struct ProcessAudioResult {
  float trackCompressorReductionGain = 0.0f;
  float trackCompressorOutputGain = 0.0f;
  float limiterOutputGain = 0.0f;
  float limiterReductionGain = 0.0f;
};

class Fxrack {
 public:
  enum class ProcessingType : int { EffectBlock = 0, Plugin = 1, ProductionEffects = 2, TransitionEffects = 3 };

  // With a host, the lane attaches itself to it at once.
  Fxrack(int laneIndex, const std::optional<juce::File>& multiEffectPath,
         std::shared_ptr<tessaro::PluginHost> pluginHost = nullptr);
  ~Fxrack();
  Fxrack(const Fxrack&) = delete;
  Fxrack& operator=(const Fxrack&) = delete;

  IPluginGroup& getPluginGroup() noexcept { return *activeGroup.load(); }
  // Moves the lane to a connection with the host, once; a second call changes nothing.
  void attachPluginHost(std::shared_ptr<tessaro::PluginHost> pluginHost);
  bool hasHostConnection() const noexcept { return hostConnection != nullptr; }
  ParameterLayout* getParameterLayout(ProcessingType type);
  // A non-null plug-in id goes to the plug-in group; otherwise the built-in parameter of that id,
  // clamped to its range.
  void setParameter(const juce::Uuid& pluginId, const juce::String& parameterId, float value);
  float getParameterValue(const juce::Uuid& pluginId, const juce::String& parameterId);
  void resetProcessing();
  void process(juce::AudioBuffer<float>& buffer, bool offlineRender);
  // Replaces NaN and infinite samples by 0, with one line for each kind found.
  void removeInvalidAudioValues(juce::AudioBuffer<float>& buffer, const char* stageName);
  // The last sum while a structural change holds the gate.
  int getLatency();

  float getTrackCompressorReductionGain() const noexcept;
  float getTrackCompressorOutputGain() const noexcept { return trackCompressorOutputLevel; }
  float getLimiterOutputGain() const noexcept { return limiterOutputLevel; }
  float getLimiterReductionGain() const noexcept;
  float getProcessingLoad() const { return float(loadMeter.getLoadAsPercentage()); }
  MultiEffects& getMultiEffects() noexcept { return multiEffects; }
  LaneGate& getLaneGate() noexcept { return laneGate; }
  AudioPlayhead& getPlayhead() noexcept { return playhead; }
  int getLaneIndex() const noexcept { return laneIndex; }
  juce::String laneSuffix() const;

 private:
  Parameter* findBuiltInParameter(const juce::String& parameterId) const;

  AudioPlayhead playhead;
  AudioPlayheadDelay playheadDelay;
  LaneGate laneGate;
  int latencyCache = 0;
  const int laneIndex;
  juce::AudioProcessLoadMeasurer loadMeter;
  CompressorStage compressorStage1;
  CompressorStage compressorStage2;
  ParameterLayout transitionEffectsLayout;
  TransitionEffects transitionEffects;
  ParameterLayout effectBlockLayout;
  EffectBlock effectBlock;
  NoPluginHostGroup inProcessGroup;
  std::unique_ptr<ClientConnection> hostConnection;
  // Replaced once, by attachPluginHost; a block still using the in-process group finishes safely.
  std::atomic<IPluginGroup*> activeGroup;
  MultiEffects multiEffects;
  ParameterLayout productionEffectsLayout;
  ProductionEffects productionEffects;
  float limiterOutputLevel = 0.0f;
  std::unique_ptr<Parameter> trackCompressorAmount;
  float trackCompressorOutputLevel = 0.0f;
};
