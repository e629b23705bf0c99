#include "effects/lanes/multieffect/multi_effects.h"

#include "effects/foundation/logging/logger.h"
#include "effects/lanes/realtime_line.h"

using tessaro::LogLevel;

namespace {

// The id as juce::Uuid::toDashedString spells it, into a fixed buffer: the render thread sets
// parameters, and a string of the id would allocate there.
struct DashedId {
  char text[37];
};

DashedId dashed(const juce::Uuid& id) noexcept {
  static constexpr char kDigits[] = "0123456789abcdef";
  DashedId result{};
  const juce::uint8* bytes = id.getRawData();
  int at = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) result.text[at++] = '-';
    result.text[at++] = kDigits[bytes[i] >> 4];
    result.text[at++] = kDigits[bytes[i] & 0x0F];
  }
  result.text[at] = '\0';
  return result;
}

}  // namespace

MultiEffects::MultiEffects(const std::optional<juce::File>& path) {
  if (path && path->isDirectory()) {
    tsoFxModule = std::make_unique<TsoFxModule>(*path);
    initialized = true;
    return;
  }
  externalModule = std::make_unique<MultiEffectModule>();
  initialized = path ? externalModule->open(*path) : false;
}

MultiEffects::~MultiEffects() {
  instances.clear();
  tsoFxModule.reset();
  externalModule.reset();
}

bool MultiEffects::loadPresetInto(const Handle& handle, const juce::MemoryBlock& presetData, juce::String* rejection) {
  if (tsoFxModule) return tsoFxModule->loadPreset(std::get<TsoFxModule::Instance*>(handle), presetData, rejection);
  juce::String checked;
  if (externalModule->loadPreset(std::get<MultiEffectModule::Instance*>(handle), presetData, &checked)) return true;
  // Without a text of the preset's own checks, the suite refused it.
  if (rejection != nullptr)
    *rejection = checked.isNotEmpty() ? checked : juce::String("The multi-effect suite did not take the preset");
  return false;
}

void MultiEffects::setParametersOf(const Handle& handle, const Parameters& parameters) {
  for (int index = 0; index < int(parameters.size()); ++index) {
    const std::optional<float>& value = parameters[std::size_t(index)];
    if (!value) continue;
    if (tsoFxModule)
      tsoFxModule->setParameter(std::get<TsoFxModule::Instance*>(handle), index, *value);
    else
      externalModule->setParameter(std::get<MultiEffectModule::Instance*>(handle), index, *value);
  }
}

std::optional<juce::Uuid> MultiEffects::loadInstance(const juce::MemoryBlock& presetData,
                                                     const std::optional<juce::Uuid>& id, juce::String* rejection) {
  if (id && instances.count(*id) != 0) {
    TSO_LOG(LogLevel::Error, "Cannot add instance, there is already a multi effect with id " + id->toDashedString());
    return std::nullopt;
  }
  const juce::Uuid key = id ? *id : juce::Uuid();
  Handle handle;
  if (tsoFxModule)
    handle = tsoFxModule->createInstance();
  else
    handle = externalModule->createInstance();
  // The module has logged why it made nothing; no entry is kept that could never be removed.
  if (std::visit([](auto* instance) { return instance == nullptr; }, handle)) {
    TSO_LOG(LogLevel::Error, "Failed to create multi effect with id " + key.toDashedString());
    return std::nullopt;
  }
  // An instance without its preset would stay in the lane doing nothing: a refused preset leaves none.
  if (!loadPresetInto(handle, presetData, rejection)) {
    TSO_LOG(LogLevel::Error, "Failed to load initial preset for new multi effect with id " + key.toDashedString());
    if (tsoFxModule)
      tsoFxModule->removeInstance(std::get<TsoFxModule::Instance*>(handle));
    else
      externalModule->removeInstance(std::get<MultiEffectModule::Instance*>(handle));
    return std::nullopt;
  }
  instances.emplace(key, handle);
  Parameters off{};
  off[8] = 0.0f;
  setParametersOf(handle, off);
  return key;
}

bool MultiEffects::removeInstance(const juce::Uuid& id) {
  const auto found = instances.find(id);
  if (found == instances.end()) {
    TSO_LOG(LogLevel::Error, "Cannot remove instance, multi effect with id " + id.toDashedString() + " does not exist");
    return false;
  }
  const bool removed = tsoFxModule
                           ? tsoFxModule->removeInstance(std::get<TsoFxModule::Instance*>(found->second))
                           : externalModule->removeInstance(std::get<MultiEffectModule::Instance*>(found->second));
  if (!removed) {
    TSO_LOG(LogLevel::Error, "Failed to remove MultiEffect instance with id " + id.toDashedString());
    return false;
  }
  instances.erase(found);
  return true;
}

std::vector<juce::Uuid> MultiEffects::getInstanceIds() const {
  std::vector<juce::Uuid> ids;
  ids.reserve(instances.size());
  visitInstanceIds([&ids](const juce::Uuid& id) { ids.push_back(id); });
  return ids;
}

bool MultiEffects::setPreset(const juce::Uuid& id, const juce::MemoryBlock& presetData) {
  const auto found = instances.find(id);
  if (found == instances.end()) {
    TSO_LOG(LogLevel::Error, "Cannot set preset, multi effect with id " + id.toDashedString() + " does not exist");
    return false;
  }
  if (!loadPresetInto(found->second, presetData)) {
    TSO_LOG(LogLevel::Error, "Failed to load preset for multi effect with id " + id.toDashedString());
    return false;
  }
  return true;
}

bool MultiEffects::setParameters(const juce::Uuid& id, const Parameters& parameters) {
  const auto found = instances.find(id);
  if (found == instances.end()) {
    tessaro::writeRealtimeLine(unknownParametersIdLimit, LogLevel::Error, "MultiEffects::setParameters",
                               "Cannot set parameters, multi effect with id %s does not exist", dashed(id).text);
    return false;
  }
  setParametersOf(found->second, parameters);
  return true;
}

bool MultiEffects::setSkipBypassed(const juce::Uuid& id, bool skip) {
  const auto found = instances.find(id);
  if (found == instances.end()) {
    tessaro::writeRealtimeLine(unknownSkipIdLimit, LogLevel::Error, "MultiEffects::setSkipBypassed",
                               "Cannot set skip-bypassed, multi effect with id %s does not exist", dashed(id).text);
    return false;
  }
  if (tsoFxModule) return true;
  return externalModule->setSkipBypassed(std::get<MultiEffectModule::Instance*>(found->second), skip);
}

int MultiEffects::getLatency() { return tsoFxModule ? tsoFxModule->getLatency() : externalModule->updateLatency(); }

void MultiEffects::resetProcessing() {
  const bool reset = tsoFxModule ? tsoFxModule->resetProcessing() : externalModule->resetProcessing();
  if (!reset) TSO_LOG(LogLevel::Error, "Failed to reset processing in multi effect group");
}

void MultiEffects::process(juce::AudioBuffer<float>& block, AudioPlayheadDelay& playheadDelay) {
  const bool processed =
      tsoFxModule ? tsoFxModule->process(block, playheadDelay) : externalModule->process(block, playheadDelay);
  if (!processed)
    tessaro::writeRealtimeLine(LogLevel::Error, "MultiEffects::process", "Failed to process audio in multi effect group");
}

void MultiEffects::clear() {
  if (tsoFxModule)
    tsoFxModule->clear();
  else
    externalModule->clear();
  instances.clear();
}
