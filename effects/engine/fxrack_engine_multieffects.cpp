// The engine's multi-effect operations and the lane gate rules they keep.
#include "effects/engine/fxrack_engine.h"
#include "effects/foundation/logging/logger.h"

using tessaro::LogLevel;

namespace {

// Runs the change with the lane's structural flag raised; nothing when the lane stays busy.
template <typename Result, typename Change>
Result structuralChange(Fxrack& lane, std::chrono::nanoseconds wait, const char* prefix, std::size_t index,
                        Result failed, Change change) {
  // A false return means the gate was not taken for this change, so the early return below must
  // neither run the change nor call endStructuralChange.
  if (!lane.getLaneGate().beginStructuralChange(wait)) {
    TSO_LOG(LogLevel::Error, juce::String(prefix) + juce::String(juce::uint64(index)) + " stays busy");
    return failed;
  }
  // The result is kept in a local so that the gate opens again before the caller sees it.
  Result result = change(lane.getMultiEffects());
  lane.getLaneGate().endStructuralChange();
  return result;
}

}  // namespace

// An empty result means either a busy lane or a preset that loadInstance turned down. Only
// loadInstance is handed the rejection text, so a busy lane shows up in the log and not there.
std::optional<juce::Uuid> FxrackEngine::loadMultiEffect(std::size_t lane, const juce::MemoryBlock& presetData,
                                                        const std::optional<juce::Uuid>& requestedId,
                                                        juce::String* rejection) {
  // The shared pointer keeps the lane alive for the whole change, even if a reset drops it from
  // the engine meanwhile.
  const std::shared_ptr<Fxrack> instance = getOrCreateFxrackInstance(lane);
  // The result type is spelled out because deduction from std::nullopt would pick the wrong type.
  return structuralChange<std::optional<juce::Uuid>>(
      *instance, structuralChangeWait, "loadMultiEffect: lane ", lane, std::nullopt,
      [&](MultiEffects& effects) { return effects.loadInstance(presetData, requestedId, rejection); });
}

// False stands for a busy lane as well as for an id the lane does not hold, as on a second removal
// of the same instance.
bool FxrackEngine::removeMultiEffect(std::size_t lane, const juce::Uuid& instanceId) {
  const std::shared_ptr<Fxrack> instance = getOrCreateFxrackInstance(lane);
  return structuralChange<bool>(*instance, structuralChangeWait, "removeMultiEffect: lane ", lane, false,
                                [&](MultiEffects& effects) { return effects.removeInstance(instanceId); });
}

bool FxrackEngine::setMultiEffectPreset(std::size_t lane, const juce::Uuid& instanceId,
                                        const juce::MemoryBlock& presetData) {
  const std::shared_ptr<Fxrack> instance = getOrCreateFxrackInstance(lane);
  return structuralChange<bool>(*instance, structuralChangeWait, "setMultiEffectPreset: lane ", lane, false,
                                [&](MultiEffects& effects) { return effects.setPreset(instanceId, presetData); });
}

bool FxrackEngine::setMultiEffectParameters(std::size_t lane, const juce::Uuid& instanceId,
                                            const MultiEffects::Parameters& parameters) {
  const std::shared_ptr<Fxrack> instance = getOrCreateFxrackInstance(lane);
  // Value changes enter the gate like a processed block and do not wait: during a structural
  // change the scope is false and the effects are not touched.
  const LaneGate::ProcessingScope scope(instance->getLaneGate());
  return scope && instance->getMultiEffects().setParameters(instanceId, parameters);
}

bool FxrackEngine::setMultiEffectSkipBypassed(std::size_t lane, const juce::Uuid& instanceId, bool skip) {
  const std::shared_ptr<Fxrack> instance = getOrCreateFxrackInstance(lane);
  const LaneGate::ProcessingScope scope(instance->getLaneGate());
  return scope && instance->getMultiEffects().setSkipBypassed(instanceId, skip);
}

// An empty list can also mean that a structural change is under way, since the visit is then
// refused.
std::vector<juce::Uuid> FxrackEngine::getMultiEffectInstances(std::size_t lane) {
  std::vector<juce::Uuid> ids;
  visitMultiEffectInstances(lane, [&ids](const juce::Uuid& id) { ids.push_back(id); });
  return ids;
}
