#include "effects/lanes/multieffect/multi_effect_module.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "effects/foundation/logging/logger.h"
#include "effects/lanes/multieffect/multi_effect_preset.h"
#include "effects/lanes/multieffect/vst3_helpers.h"
#include "effects/lanes/realtime_line.h"

using tessaro::LogLevel;

namespace {

std::atomic<bool> backgroundBypassFlag{false};

juce::SpinLock sharedLibraryLock;
std::weak_ptr<MultiEffectModule::DyLib> sharedLibrary;

constexpr const char* kProcessFunction = "MultiEffectModule::process";

void copyBuffer(const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& destination) {
  if (source.getNumChannels() != destination.getNumChannels() ||
      source.getNumSamples() != destination.getNumSamples()) {
    tessaro::writeRealtimeLine(LogLevel::Error, "copyBuffer", "Cannot copy buffers, size does not match");
    return;
  }
  for (int channel = 0; channel < source.getNumChannels(); ++channel)
    if (source.getNumSamples() > 0) destination.copyFrom(channel, 0, source, channel, 0, source.getNumSamples());
  destination.setNotClear();
}

// Same shape as the block, keeping the allocation when it is large enough; no copy.
void shapeLike(juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& block) {
  buffer.setSize(block.getNumChannels(), block.getNumSamples(), false, false, true);
}

void copyInto(juce::AudioBuffer<float>& destination, const juce::AudioBuffer<float>& source) {
  destination.makeCopyOf(source, true);
}

}  // namespace

namespace tessaro {

void setBackgroundBypassProcessing(bool enabled) noexcept { backgroundBypassFlag.store(enabled); }
bool backgroundBypassProcessing() noexcept { return backgroundBypassFlag.load(std::memory_order_relaxed); }

}  // namespace tessaro

MultiEffectModule::DyLib::~DyLib() { unload(); }

void MultiEffectModule::DyLib::unload() {
  if (factory != nullptr) factory->release();
  factory = nullptr;
  configured = false;
  library.close();
}

std::shared_ptr<MultiEffectModule::DyLib> MultiEffectModule::acquireLibrary() {
  const juce::SpinLock::ScopedLockType lock(sharedLibraryLock);
  if (std::shared_ptr<DyLib> live = sharedLibrary.lock()) return live;
  auto created = std::make_shared<DyLib>();
  sharedLibrary = created;
  return created;
}

MultiEffectModule::MultiEffectModule() : library(acquireLibrary()) {}

MultiEffectModule::~MultiEffectModule() { clear(); }

bool MultiEffectModule::open(const juce::File& libraryFile) {
  if (library->configured && library->factory != nullptr) {
    TSO_LOG(LogLevel::Debug, "Multi Effect module is already configured");
    return true;
  }
  TSO_LOG(LogLevel::Info, "Attempting to configure multi effect module");
  library->unload();
  if (!library->library.open(libraryFile.getFullPathName())) {
    TSO_LOG(LogLevel::Error, "Failed to open MultiEffects module");
    return false;
  }
  using FactoryFunction = Steinberg::IPluginFactory* (*)();
  auto* getFactory = reinterpret_cast<FactoryFunction>(library->library.getFunction(kFactoryExport));
  if (getFactory == nullptr) {
    TSO_LOG(LogLevel::Error, "Failed to obtain factory for MultiEffects");
    return false;
  }
  Steinberg::IPluginFactory* factory = getFactory();
  if (factory == nullptr) {
    TSO_LOG(LogLevel::Error, "Failed to assign factory for MultiEffects");
    return false;
  }
  library->factory = factory;
  library->configured = true;
  TSO_LOG(LogLevel::Info, "Succesfully configured multi effect module");
  return true;
}

void MultiEffectModule::waitForBackgroundJob() {
  if (!backgroundJob.isPosted()) return;
  try {
    backgroundJob.collect();
  } catch (...) {
    // Every index catches its own failures; nothing else of the job can throw.
  }
}

bool MultiEffectModule::holds(const Instance* instance) const {
  return std::any_of(instances.begin(), instances.end(),
                     [instance](const std::unique_ptr<Instance>& held) { return held.get() == instance; });
}

bool MultiEffectModule::isFullyBypassed(const Instance& instance) noexcept {
  return !instance.isEnabled && !instance.wasEnabled && !instance.bypassDeferred;
}

MultiEffectModule::Instance* MultiEffectModule::createInstance() {
  waitForBackgroundJob();
  if (library->factory == nullptr) {
    TSO_LOG(LogLevel::Error, "Cannot create MultiEffect, factory was not configured correctly");
    return nullptr;
  }
  std::unique_ptr<Instance> instance = VST3Helpers::createInstance(VST3Helpers::hostApplication, library->factory);
  if (!instance) {
    TSO_LOG(LogLevel::Error, "Failed to create MultiEffect");
    return nullptr;
  }
  instance->ownerThreadId = juce::Thread::getCurrentThreadId();
  instances.push_back(std::move(instance));
  return instances.back().get();
}

bool MultiEffectModule::removeInstance(Instance* instance) {
  waitForBackgroundJob();
  const auto found = std::find_if(instances.begin(), instances.end(),
                                  [instance](const std::unique_ptr<Instance>& held) { return held.get() == instance; });
  if (found == instances.end()) return false;
  instances.erase(found);
  return true;
}

void MultiEffectModule::clear() {
  waitForBackgroundJob();
  instances.clear();
}

bool MultiEffectModule::setParameter(Instance* instance, int index, float value) {
  waitForBackgroundJob();
  if (!holds(instance) || index < 0 || index > kEnableIndex) return false;
  int slot = index + 1;
  float sent = value;
  if (index == kEnableIndex) {
    slot = 0;
    instance->isEnabled = value > 0.0f;
    // The bypass parameter follows the switch itself: a value between 0 and 0.5 would otherwise
    // switch the instance on while its bypass parameter still reads off.
    sent = instance->isEnabled ? 0.0f : 1.0f;
  }
  const Steinberg::uint32 id = VST3Helpers::multiEffectParameterIds[std::size_t(slot)];
  if (juce::Thread::getCurrentThreadId() == instance->ownerThreadId) {
    instance->pendingValues[std::size_t(slot)].reset();
    return VST3Helpers::setParameter(instance->controller, id, sent);
  }
  instance->pendingValues[std::size_t(slot)] = double(sent);
  return true;
}

bool MultiEffectModule::setSkipBypassed(Instance* instance, bool skip) {
  if (!holds(instance)) return false;
  instance->skipBypassed = skip;
  return true;
}

int MultiEffectModule::updateLatency() {
  int total = 0;
  if (backgroundJob.isPosted()) {
    for (const std::unique_ptr<Instance>& instance : instances) total += instance->latencySamples;
    return total;
  }
  for (const std::unique_ptr<Instance>& instance : instances) {
    const int latency = std::max(0, VST3Helpers::getLatency(instance->processor));
    instance->latencySamples = latency;
    if (instance->dryDelay.getBufferSize() != latency + SampleDelay::kBlockSize) {
      instance->dryDelay.setMaxDelay(latency);
      instance->dryDelay.clear();
      instance->dryDelay.setDelay(latency);
    }
    total += latency;
  }
  return total;
}

bool MultiEffectModule::resetProcessing() {
  waitForBackgroundJob();
  for (const std::unique_ptr<Instance>& instance : instances) {
    VST3Helpers::resetProcessing(instance->processor);
    instance->dryDelay.clear();
    instance->bypassDeferred = false;
    instance->wasEnabled = false;
  }
  return true;
}

bool MultiEffectModule::process(juce::AudioBuffer<float>& block, AudioPlayheadDelay& playheadDelay) {
  waitForBackgroundJob();
  updateLatency();
  if (tessaro::backgroundBypassProcessing() && !instances.empty() &&
      std::all_of(instances.begin(), instances.end(),
                  [](const std::unique_ptr<Instance>& instance) { return isFullyBypassed(*instance); }))
    return processBypassedInBackground(block, playheadDelay);

  shapeLike(wet, block);
  wet.clear();
  bool result = true;
  for (std::size_t k = 0; k < instances.size(); ++k) {
    Instance& instance = *instances[k];
    const bool enabled = instance.isEnabled;
    if (instance.skipBypassed && isFullyBypassed(instance)) {
      copyInto(scratch, block);
      instance.dryDelay.process(scratch);
      playheadDelay.accumulateLatency(VST3Helpers::getLatency(instance.processor));
      copyBuffer(scratch, wet);
      copyBuffer(wet, block);
      instance.wasEnabled = enabled;
      continue;
    }
    copyInto(scratch, block);
    instance.dryDelay.process(scratch);
    copyInto(mixer.dry, scratch);

    AudioPlayhead position = playheadDelay.getDelayed();
    const VST3Helpers::ParameterValues values = VST3Helpers::buildParameterValues(instance);
    block.setNotClear();
    wet.setNotClear();
    if (!VST3Helpers::processInstance(instance, block.getArrayOfWritePointers(), wet.getArrayOfWritePointers(),
                                      block.getNumSamples(), &position, values)) {
      tessaro::writeRealtimeLine(LogLevel::Fatal, kProcessFunction, "Failed to process a multi effect instance (%d)",
                                 int(k));
      result = false;
    }
    playheadDelay.accumulateLatency(VST3Helpers::getLatency(instance.processor));

    if (!instance.wasEnabled && enabled)
      mixer.mixAtEndOfBuffer(wet, 0.0f, 1.0f, kCrossFadeSamples);
    else if (instance.wasEnabled && !enabled)
      mixer.mixAtEndOfBuffer(wet, 1.0f, 0.0f, kCrossFadeSamples);
    else if (!instance.wasEnabled && !enabled)
      mixer.mixAtEndOfBuffer(wet, 0.0f, 0.0f, 0);
    copyBuffer(wet, block);
    instance.wasEnabled = enabled;
  }
  if (!instances.empty()) copyBuffer(wet, block);
  return result;
}

bool MultiEffectModule::processBypassedInBackground(juce::AudioBuffer<float>& block,
                                                    AudioPlayheadDelay& playheadDelay) {
  for (const std::unique_ptr<Instance>& held : instances) {
    Instance& instance = *held;
    const bool enabled = instance.isEnabled;
    instance.backgroundPosition = playheadDelay.getDelayed();
    copyInto(instance.backgroundInput, block);
    instance.backgroundParameters = VST3Helpers::buildParameterValues(instance);
    instance.dryDelay.process(block);
    instance.latencySamples = VST3Helpers::getLatency(instance.processor);
    playheadDelay.accumulateLatency(instance.latencySamples);
    instance.wasEnabled = enabled;
  }
  if (instances.size() > 1 && !backgroundPool)
    backgroundPool =
        std::make_unique<LaneThreadPool>(std::min(int(instances.size()) - 1, kMaxBackgroundThreads));

  backgroundJob.post([this] {
    const auto runOne = [this](std::size_t index) {
      Instance& instance = *instances[index];
      try {
        AudioPlayhead* position = instance.backgroundPosition ? &*instance.backgroundPosition : nullptr;
        if (!VST3Helpers::processInstance(instance, instance.backgroundInput.getArrayOfWritePointers(),
                                          instance.backgroundOutput.getArrayOfWritePointers(),
                                          instance.backgroundInput.getNumSamples(), position,
                                          instance.backgroundParameters))
          tessaro::writeRealtimeLine(LogLevel::Fatal, "MultiEffectModule::processBypassedInBackground",
                                     "Failed to process a bypassed multi effect instance (%d)", int(index));
      } catch (...) {
        tessaro::writeRealtimeLine(LogLevel::Fatal, "MultiEffectModule::processBypassedInBackground",
                                   "Exception while processing a bypassed multi effect instance (%d)", int(index));
      }
    };
    if (backgroundPool)
      backgroundPool->run(instances.size(), runOne);
    else
      for (std::size_t index = 0; index < instances.size(); ++index) runOne(index);
  });
  return true;
}

bool MultiEffectModule::loadPreset(Instance* instance, const juce::MemoryBlock& presetData, juce::String* rejection) {
  waitForBackgroundJob();
  if (!holds(instance) || !isValidPresetData(presetData, rejection)) return false;
  // The preset's content is the suite's: only the DEBUG log reads its name, and checks it is JSON.
  std::optional<juce::String> name;
  if (tessaro::Logger::IsEnabled(LogLevel::Debug)) {
    name = readMultiEffectPresetName(presetData, rejection);
    if (!name) return false;
  }
  if (instance->component == nullptr) return false;
  if (!VST3Helpers::setState(instance->component, presetData)) return false;
  if (name) {
    instance->presetName = *name;
    TSO_LOG(LogLevel::Debug, "MultiEffect preset loaded successfully: " + instance->presetName);
  }
  for (std::optional<double>& pending : instance->pendingValues) pending.reset();
  return true;
}

bool MultiEffectModule::loadPreset(Instance* instance, const juce::File& presetFile) {
  juce::MemoryBlock data;
  if (!presetFile.loadFileAsData(data)) return false;
  return loadPreset(instance, data);
}
