/*
 * Runs one lane's stereo or multichannel buffer through a fixed chain: two compressors, transition
 * effects, the effect block, multi effects, the active plugin group and production effects.
 * Plugins sit behind one pointer, which starts at the in-process group and moves to a host
 * connection once one is attached; processing, parameter access, resets and latency all go through
 * it. Parameters with a null plugin id are looked up in the rack's own layouts instead. The
 * current playhead is pushed into a delay at the start of a block, and the later stages take their
 * position from that delay. Level and gain reduction readings are left behind for metering.
 */
#include "effects/engine/fxrack.h"

#include <cmath>

#include "effects/foundation/logging/logger.h"
#include "effects/lanes/realtime_line.h"

using tessaro::LogLevel;

namespace {

constexpr double kSampleRate = 44100.0;
constexpr int kMaxBlock = 2048;

// Takes the loudest channel and floors the result at -100 dB, which also keeps log10 away from
// zero for a silent or empty buffer. There is no upper limit: a peak of 0.5 gives about -6 dB, a
// peak of 2.0 about +6 dB.
float peakDecibels(const juce::AudioBuffer<float>& buffer) {
  float peak = 0.0f;
  for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    peak = std::max(peak, buffer.getMagnitude(channel, 0, buffer.getNumSamples()));
  return peak > 0.0f ? std::max(-100.0f, 20.0f * std::log10(peak)) : -100.0f;
}

AudioPlayhead defaultPlayhead() {
  AudioPlayhead playhead;
  playhead.position.setTimeSignature(juce::AudioPlayHead::TimeSignature{4, 4});
  playhead.position.setFrameRate(juce::AudioPlayHead::fps24);
  return playhead;
}

}  // namespace

Fxrack::Fxrack(int laneIndex_, const std::optional<juce::File>& multiEffectPath,
               std::shared_ptr<tessaro::PluginHost> pluginHost)
    : playhead(defaultPlayhead()),
      laneIndex(laneIndex_),
      transitionEffectsLayout(TransitionEffects::createParameterLayout()),
      transitionEffects(transitionEffectsLayout),
      effectBlockLayout(EffectBlock::createParameterLayout()),
      effectBlock(effectBlockLayout),
      inProcessGroup(juce::String(laneIndex_)),
      activeGroup(&inProcessGroup),
      multiEffects(multiEffectPath),
      productionEffectsLayout(ProductionEffects::createParameterLayout()),
      productionEffects(productionEffectsLayout),
      trackCompressorAmount(std::make_unique<Parameter>("track_compressor_amount", "track_compressor_amount",
                                                        Parameter::Type::Float, 0.0f, 1.0f, 0.0f, std::nullopt,
                                                        std::nullopt, juce::StringArray(), nullptr)) {
  // A failed initialization is logged and construction goes on; without a path nothing is
  // reported.
  if (multiEffectPath && !multiEffects.isInitialized())
    TSO_LOG(LogLevel::Error, "Failed to initialize multi effects " + laneSuffix());
  resetProcessing();
  if (pluginHost) attachPluginHost(std::move(pluginHost));
}

// The connection goes before the stages it processes with.
Fxrack::~Fxrack() {
  // Moved back first, so that the pointer does not refer to the connection while it is being
  // destroyed.
  activeGroup = &inProcessGroup;
  hostConnection.reset();
}

void Fxrack::attachPluginHost(std::shared_ptr<tessaro::PluginHost> pluginHost) {
  // The first host stays: a later call, or one with a null host, changes nothing.
  if (hostConnection || !pluginHost) return;
  hostConnection = std::make_unique<ClientConnection>(std::move(pluginHost), juce::String(laneIndex));
  hostConnection->onPluginParameterChanged = inProcessGroup.onPluginParameterChanged;
  // Switched last, so that whoever loads the pointer finds a connection that already has its
  // change callback.
  activeGroup = hostConnection.get();
  TSO_LOG(LogLevel::Info, "Using the plugin host" + laneSuffix());
}

juce::String Fxrack::laneSuffix() const { return " (Lane " + juce::String(laneIndex) + ")"; }

// Plugin parameters belong to no built-in layout, so that type yields null and the caller must
// check for it.
ParameterLayout* Fxrack::getParameterLayout(ProcessingType type) {
  switch (type) {
    case ProcessingType::EffectBlock: return &effectBlockLayout;
    case ProcessingType::ProductionEffects: return &productionEffectsLayout;
    case ProcessingType::TransitionEffects: return &transitionEffectsLayout;
    case ProcessingType::Plugin: break;
  }
  return nullptr;
}

// The compressor amount is in none of the layouts and is compared first. If layouts shared an id,
// the first in the list would win. The rack keeps ownership of the result.
Parameter* Fxrack::findBuiltInParameter(const juce::String& parameterId) const {
  if (parameterId == trackCompressorAmount->id) return trackCompressorAmount.get();
  for (const ParameterLayout* layout : {&transitionEffectsLayout, &effectBlockLayout, &productionEffectsLayout})
    if (Parameter* parameter = layout->findParameter(parameterId)) return parameter;
  return nullptr;
}

void Fxrack::setParameter(const juce::Uuid& pluginId, const juce::String& parameterId, float value) {
  if (!pluginId.isNull()) {
    activeGroup.load()->setParameter(pluginId, parameterId, value);
    return;
  }
  if (Parameter* parameter = findBuiltInParameter(parameterId)) {
    parameter->setValue(value);
    return;
  }
  TSO_LOG(LogLevel::Error, "Failed to set parameter for " + parameterId + laneSuffix());
}

// An unknown built-in id is logged and reads 0, which the caller cannot tell from a real value of
// 0.
float Fxrack::getParameterValue(const juce::Uuid& pluginId, const juce::String& parameterId) {
  if (!pluginId.isNull()) return activeGroup.load()->getParameterValue(pluginId, parameterId);
  if (const Parameter* parameter = findBuiltInParameter(parameterId)) return parameter->getValue();
  TSO_LOG(LogLevel::Error, "Failed to get parameter value for " + parameterId + laneSuffix());
  return 0.0f;
}

void Fxrack::resetProcessing() {
  TSO_LOG(LogLevel::Debug, "Reset processing");
  loadMeter.reset(kSampleRate, kMaxBlock);
  playheadDelay.reset();
  compressorStage1.reset();
  compressorStage2.reset();
  transitionEffects.reset();
  effectBlock.reset();
  activeGroup.load()->resetProcessing();
  multiEffects.resetProcessing();
  productionEffects.reset();
  limiterOutputLevel = 0.0f;
  trackCompressorOutputLevel = 0.0f;
}

// Bad samples become silence in place. The flags hold the report back until after the loops, so a
// call writes at most one line for NaN and one for infinity, however many samples were hit.
void Fxrack::removeInvalidAudioValues(juce::AudioBuffer<float>& buffer, const char* stageName) {
  bool sawNaN = false;
  bool sawInf = false;
  for (int channel = 0; channel < buffer.getNumChannels(); ++channel) {
    float* samples = buffer.getWritePointer(channel);
    for (int i = 0; i < buffer.getNumSamples(); ++i) {
      if (std::isnan(samples[i])) {
        sawNaN = true;
        samples[i] = 0.0f;
      } else if (std::isinf(samples[i])) {
        sawInf = true;
        samples[i] = 0.0f;
      }
    }
  }
  if (sawNaN)
    tessaro::writeRealtimeLine(LogLevel::Error, "Fxrack::removeInvalidAudioValues",
                               "Encountered NaN values during %s (Lane %d)", stageName, laneIndex);
  if (sawInf)
    tessaro::writeRealtimeLine(LogLevel::Error, "Fxrack::removeInvalidAudioValues",
                               "Encountered inf values during %s (Lane %d)", stageName, laneIndex);
}

void Fxrack::process(juce::AudioBuffer<float>& buffer, bool offlineRender) {
  const juce::AudioProcessLoadMeasurer::ScopedTimer timer(loadMeter, buffer.getNumSamples());
  if (!offlineRender) removeInvalidAudioValues(buffer, "pre-processing");
  playheadDelay.push(playhead);

  // One amount drives both stages. At 0.5 the first has a threshold of -16 dB, a ratio of 2.5 and
  // 6 dB of output gain, the second a ratio of 1.25. At 0 both ratios are 1 and both output gains
  // 0 dB.
  const float amount = trackCompressorAmount->getValue();
  compressorStage1.enabled = true;
  compressorStage1.thresholdDb = -32.0f * amount;
  compressorStage1.ratio = 1.0f + 3.0f * amount;
  compressorStage1.parallel = 0.5f;
  compressorStage1.outputGainDb = 12.0f * amount;
  compressorStage2.enabled = true;
  compressorStage2.thresholdDb = -3.0f;
  compressorStage2.ratio = 1.0f + 0.5f * amount;
  compressorStage2.parallel = 0.5f;
  compressorStage2.outputGainDb = 0.0f;
  compressorStage1.process(buffer);
  compressorStage2.process(buffer);
  trackCompressorOutputLevel = peakDecibels(buffer);

  transitionEffects.process(buffer, playhead);
  effectBlock.process(buffer, playhead);
  multiEffects.process(buffer, playheadDelay);
  // Loaded once per block, so that the offline flag, the processing and the comparison below
  // concern the same group even if a host is attached meanwhile.
  IPluginGroup* group = activeGroup.load();
  group->setOfflineRender(offlineRender);
  group->process(buffer, playheadDelay);
  // Output from the host connection is checked in offline renders too, unlike the checks at the
  // start and end of the chain.
  if (group != &inProcessGroup) removeInvalidAudioValues(buffer, "remote plugins");

  const AudioPlayhead delayed = playheadDelay.getDelayed();
  productionEffects.process(buffer, delayed);
  if (offlineRender) {
    limiterOutputLevel = 0.0f;
  } else {
    limiterOutputLevel = peakDecibels(buffer);
    removeInvalidAudioValues(buffer, "post-processing");
  }
}

// When the gate refuses entry, the last computed sum is returned and the stages are not touched.
int Fxrack::getLatency() {
  const LaneGate::ProcessingScope scope(laneGate);
  if (!scope) return latencyCache;
  // The limiter's latency counts while it is switched on and mixed in.
  latencyCache = multiEffects.getLatency() + activeGroup.load()->getLatency() + productionEffects.getLatency();
  return latencyCache;
}

// The stages' linear gains multiply: 0.5 and 0.5 make 0.25, about -12 dB. A product of 0 reads
// -100.
float Fxrack::getTrackCompressorReductionGain() const noexcept {
  const float product = compressorStage1.getGainReduction() * compressorStage2.getGainReduction();
  return product > 0.0f ? std::max(-100.0f, 20.0f * std::log10(product)) : -100.0f;
}

// Passed on without a logarithm, unlike the compressor's reading, and capped so that it never
// shows a positive value.
float Fxrack::getLimiterReductionGain() const noexcept {
  return std::min(0.0f, productionEffects.getGainReduction());
}
