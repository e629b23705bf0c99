/*
 * Sets up, feeds and shuts down one VST3 effect instance on behalf of the host. createInstance
 * takes the component through its setup steps and finds its controller; for each block,
 * buildParameterValues then picks the values that processInstance passes along with the audio and
 * the transport. The instance records which setup steps succeeded, and its destructor undoes just
 * those. The flags isEnabled and wasEnabled are only read here, and steer both the delayed bypass
 * and the fade-in.
 */
#include "effects/lanes/multieffect/vst3_helpers.h"

#include <cstring>

#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <public.sdk/source/common/memorystream.h>

#include "effects/foundation/logging/fxrack_check.h"
#include "effects/foundation/logging/logger.h"

using tessaro::LogLevel;
using namespace Steinberg;

MultiEffectInstance::MultiEffectInstance() { dryDelay.clear(); }

// Undoes the setup in reverse: processing stops before the component goes inactive, both are
// terminated after that, and the references are released last. The flags matter because
// createInstance drops a half-built instance on failure, and a component that was never
// initialized must not be terminated.
MultiEffectInstance::~MultiEffectInstance() {
  if (processor != nullptr && componentActive) processor->setProcessing(false);
  if (component != nullptr && componentActive) component->setActive(false);
  if (controller != nullptr && controllerInitialized) controller->terminate();
  if (component != nullptr && componentInitialized) component->terminate();
  if (controller != nullptr) controller->release();
  if (component != nullptr) component->release();
  if (processor != nullptr) processor->release();
}

namespace VST3Helpers {

HostApplication hostApplication;

tresult PLUGIN_API HostApplication::queryInterface(const TUID iid, void** object) {
  if (object == nullptr) return kInvalidArgument;
  *object = nullptr;
  if (!FUnknownPrivate::iidEqual(iid, Vst::IHostApplication::iid)) return kNoInterface;
  *object = static_cast<Vst::IHostApplication*>(this);
  addRef();
  return kResultOk;
}

uint32 PLUGIN_API HostApplication::addRef() { return ++count; }

// Lowers the count unless it is 1. A failed exchange reloads current, so the test above 1 is
// repeated on the fresh count; after a successful one current still holds the old count, hence the
// subtraction: 3 returns 2, while 1 stays and returns 1.
uint32 PLUGIN_API HostApplication::release() {
  uint32 current = count.load();
  while (current > 1 && !count.compare_exchange_weak(current, current - 1)) {
  }
  return current > 1 ? current - 1 : 1;
}

tresult PLUGIN_API HostApplication::getName(Vst::String128 name) {
  static constexpr char kName[] = "Tessaro";
  for (int i = 0; i < 128; ++i) {
    name[i] = Vst::TChar(static_cast<unsigned char>(kName[i]));
    if (kName[i] == 0) break;
  }
  name[127] = 0;
  return kResultOk;
}

// Offers no host-made objects: a valid request gets a null object and kNoInterface.
tresult PLUGIN_API HostApplication::createInstance(TUID classId, TUID interfaceId, void** object) {
  if (classId == nullptr || interfaceId == nullptr || object == nullptr) return kInvalidArgument;
  *object = nullptr;
  return kNoInterface;
}

// Asks the component itself first, for effects that are component and controller in one, then
// creates the first controller class in the factory that works. Either way the caller owns one
// reference. A class that cannot be created is passed over, but a failed getClassInfo ends the
// search with null.
Vst::IEditController* findEditController(IPluginFactory* factory, Vst::IComponent* component) {
  if (factory == nullptr || component == nullptr) return nullptr;
  void* found = nullptr;
  if (component->queryInterface(Vst::IEditController::iid, &found) == kResultOk && found != nullptr)
    return static_cast<Vst::IEditController*>(found);
  for (int32 index = 0; index < factory->countClasses(); ++index) {
    PClassInfo info{};
    if (factory->getClassInfo(index, &info) != kResultOk) return nullptr;
    if (std::strncmp(info.category, "Component Controller Class", PClassInfo::kCategorySize) != 0) continue;
    void* controller = nullptr;
    if (factory->createInstance(info.cid, Vst::IEditController::iid, &controller) == kResultOk &&
        controller != nullptr)
      return static_cast<Vst::IEditController*>(controller);
  }
  return nullptr;
}

std::unique_ptr<MultiEffectInstance> createInstance(HostApplication& host, IPluginFactory* factory) {
  auto instance = std::make_unique<MultiEffectInstance>();
  if (factory == nullptr) {
    TSO_LOG(LogLevel::Error, "Failed to create MultiEffect instance, missing factory");
    return nullptr;
  }
  if (factory->countClasses() == 0) {
    TSO_LOG(LogLevel::Error, "Failed to create MultiEffect instance, no classes available");
    return nullptr;
  }
  PClassInfo info{};
  factory->getClassInfo(0, &info);

  void* object = nullptr;
  if (factory->createInstance(info.cid, Vst::IComponent::iid, &object) != kResultOk || object == nullptr)
    return nullptr;
  // Held by the instance from here on, so each early return below releases it through the
  // destructor.
  instance->component = static_cast<Vst::IComponent*>(object);

  object = nullptr;
  if (instance->component->queryInterface(Vst::IAudioProcessor::iid, &object) != kResultOk || object == nullptr)
    return nullptr;
  instance->processor = static_cast<Vst::IAudioProcessor*>(object);

  if (instance->component->initialize(&host) != kResultOk) return nullptr;
  instance->componentInitialized = true;

  Vst::SpeakerArrangement inputArrangement = Vst::SpeakerArr::kStereo;
  Vst::SpeakerArrangement outputArrangement = Vst::SpeakerArr::kStereo;
  instance->processor->setBusArrangements(&inputArrangement, 1, &outputArrangement, 1);
  if (instance->component->activateBus(Vst::kAudio, Vst::kInput, 0, true) != kResultOk) return nullptr;
  if (instance->component->activateBus(Vst::kAudio, Vst::kOutput, 0, true) != kResultOk) return nullptr;

  // Setup has to come before setActive: VST3 accepts a new sample rate or block size only while
  // the component is inactive.
  Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kMaxBlock, kSampleRate};
  if (instance->processor->setupProcessing(setup) != kResultOk) return nullptr;
  if (instance->component->setActive(true) != kResultOk) return nullptr;
  instance->componentActive = true;

  instance->controller = findEditController(factory, instance->component);
  if (instance->controller == nullptr) return nullptr;
  if (instance->controller->initialize(&host) != kResultOk) return nullptr;
  instance->controllerInitialized = true;
  return instance;
}

// Each value comes from the pending entry if there is one, else from the controller, else it is 0.
// Pending entries are read but not cleared here.
ParameterValues buildParameterValues(MultiEffectInstance& instance) {
  ParameterValues values{};
  for (int slot = 0; slot < kParameterCount; ++slot) {
    const uint32 id = multiEffectParameterIds[std::size_t(slot)];
    const std::optional<double>& pending = instance.pendingValues[std::size_t(slot)];
    double value = pending ? *pending
                           : (instance.controller != nullptr ? instance.controller->getParamNormalized(id) : 0.0);
    // Slot 0 is the bypass, where 1 means bypassed. If it reads 1 while wasEnabled is set, this
    // block still sends 0 and sets bypassDeferred; the next call sends 1 whatever the slot then
    // reads, and clears the flag. A call therefore changes the instance and belongs to exactly one
    // block.
    if (slot == 0) {
      if (instance.bypassDeferred) {
        instance.bypassDeferred = false;
        value = 1.0;
      } else if (value >= 0.5 && instance.wasEnabled) {
        if (instance.isEnabled) tessaro::fxrackCheck(false, "isEnabled is out of sync");
        instance.bypassDeferred = true;
        value = 0.0;
      }
    }
    values[std::size_t(slot)] = {id, value};
  }
  return values;
}

bool processInstance(MultiEffectInstance& instance, float* const* inputs, float* const* outputs, int numSamples,
                     juce::AudioPlayHead* playhead, const ParameterValues& values) {
  if (instance.processor == nullptr) return false;
  FixedParameterChanges<kParameterCount> changes;
  for (const ParameterValue& entry : values) {
    int32 index = 0;
    // The list has room for kParameterCount entries, as many as values holds, so no queue is
    // refused.
    if (Vst::IParamValueQueue* queue = changes.addParameterData(entry.id, index)) queue->addPoint(0, entry.value, index);
  }

  Vst::ProcessContext context{};
  // Set for every block, with or without a playhead. The tempo and musical position flags are
  // added only together with their values, so the effect does not take a zero for a real tempo.
  context.state = Vst::ProcessContext::kPlaying;
  if (playhead != nullptr) {
    if (const juce::Optional<juce::AudioPlayHead::PositionInfo> position = playhead->getPosition()) {
      context.sampleRate = kSampleRate;
      context.timeSigNumerator = 4;
      context.timeSigDenominator = 4;
      context.state |= Vst::ProcessContext::kTimeSigValid;
      if (position->getIsLooping()) context.state |= Vst::ProcessContext::kCycleActive;
      if (position->getIsRecording()) context.state |= Vst::ProcessContext::kRecording;
      if (const auto bpm = position->getBpm()) {
        context.tempo = *bpm;
        context.state |= Vst::ProcessContext::kTempoValid;
      }
      if (const auto quarterNotes = position->getPpqPosition()) {
        context.projectTimeMusic = *quarterNotes;
        context.state |= Vst::ProcessContext::kProjectTimeMusicValid;
      }
      if (const auto samples = position->getTimeInSamples()) context.projectTimeSamples = *samples;
    }
  }

  Vst::AudioBusBuffers inputBus{};
  inputBus.numChannels = 2;
  inputBus.channelBuffers32 = const_cast<float**>(inputs);
  Vst::AudioBusBuffers outputBus{};
  outputBus.numChannels = 2;
  outputBus.channelBuffers32 = const_cast<float**>(outputs);

  Vst::ProcessData data{};
  data.processMode = Vst::kRealtime;
  data.symbolicSampleSize = Vst::kSample32;
  data.numSamples = numSamples;
  data.numInputs = 1;
  data.numOutputs = 1;
  data.inputs = &inputBus;
  data.outputs = &outputBus;
  data.inputParameterChanges = &changes;
  data.processContext = &context;

  // First block after a switch-on: the input is faded in place, so the caller's input buffer
  // changes. The gain starts at 0 and grows by 1/220 a sample, reaching about 0.5 at sample 110; a
  // block of 64 samples ramps over those 64 only.
  if (instance.isEnabled && !instance.wasEnabled) {
    const int ramp = std::min(numSamples, kFadeInSamples);
    for (int channel = 0; channel < 2; ++channel) {
      float gain = 0.0f;
      for (int i = 0; i < ramp; ++i) {
        inputs[channel][i] *= gain;
        gain += 1.0f / float(kFadeInSamples);
      }
    }
  }
  return instance.processor->process(data) == kResultOk;
}

bool setState(Vst::IComponent* component, const juce::MemoryBlock& data) {
  if (component == nullptr) return false;
  // Keeps length + 9 within a signed 32-bit integer: 8 header bytes, the data and the closing
  // zero.
  if (data.getSize() > std::size_t(0x7fffffff) - 9) return false;
  const int32 length = int32(data.getSize());
  auto* stream = new MemoryStream();
  // Drops this function's reference on every return path, including the early failures.
  struct Release {
    MemoryStream* stream;
    ~Release() { stream->release(); }
  } releaseStream{stream};
  stream->setSize(TSize(length) + 9);
  if (stream->getSize() != TSize(length) + 9) return false;
  if (stream->seek(0, IBStream::kIBSeekSet, nullptr) != kResultOk) return false;
  const auto writeInt = [stream](int32 value) {
    unsigned char bytes[4];
    // Written byte by byte, lowest first, so the layout does not depend on the machine. Three
    // bytes of data give 01 00 00 00, 03 00 00 00, the data at offsets 8 to 10 and the zero at 11,
    // 12 bytes in all.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>((uint32(value) >> (8 * i)) & 0xff);
    int32 written = 0;
    return stream->write(bytes, 4, &written) == kResultOk && written == 4;
  };
  if (!writeInt(1) || !writeInt(length)) return false;
  if (length > 0) std::memcpy(stream->getData() + 8, data.getData(), std::size_t(length));
  stream->getData()[8 + length] = 0;
  // The header writes moved the position, so it goes back to 0 for the component to read from the
  // start.
  if (stream->seek(0, IBStream::kIBSeekSet, nullptr) != kResultOk) return false;
  return component->setState(stream) == kResultOk;
}

// Reaches the controller only; the processor gets the value with a later block, when
// buildParameterValues reads it back and nothing is pending for that slot.
bool setParameter(Vst::IEditController* controller, uint32 id, float value) {
  return controller != nullptr && controller->setParamNormalized(id, double(value)) == kResultOk;
}

// Switches processing off and on again while the component stays active, so no new setup is
// needed.
void resetProcessing(Vst::IAudioProcessor* processor) {
  if (processor == nullptr) return;
  processor->setProcessing(false);
  processor->setProcessing(true);
}

int getLatency(Vst::IAudioProcessor* processor) {
  return processor != nullptr ? int(processor->getLatencySamples()) : 0;
}

}  // namespace VST3Helpers
