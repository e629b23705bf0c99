#pragma once
// The small host side that drives one instance of the external multi-effect suite through its
// VST3-shaped factory: one stereo bus each way, 32-bit samples, 44100 Hz, at most 2048 frames, and a
// fixed list of nine parameter changes with every block. Nothing here locks; processInstance
// allocates nothing.
#include <array>
#include <atomic>
#include <memory>

#include <juce_audio_basics/juce_audio_basics.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include "effects/lanes/multieffect/multi_effect_instance.h"

namespace VST3Helpers {

using ParameterValues = std::array<ParameterValue, kParameterCount>;

inline constexpr double kSampleRate = 44100.0;
inline constexpr int kMaxBlock = 2048;
inline constexpr int kFadeInSamples = 220;
inline constexpr Steinberg::uint32 kBypassParameterId = 427;
// By slot: the bypass parameter, then macros 0 to 7.
inline constexpr std::array<Steinberg::uint32, kParameterCount> multiEffectParameterIds{427, 62, 63, 64, 65,
                                                                                       66,  67, 68, 69};

// The host context of every component and controller. One process-wide object; the suite's
// releases never take its count below 1, so an unbalanced release cannot delete it.
class HostApplication : public Steinberg::Vst::IHostApplication {
 public:
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** object) override;
  Steinberg::uint32 PLUGIN_API addRef() override;
  Steinberg::uint32 PLUGIN_API release() override;
  Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
  Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID classId, Steinberg::TUID interfaceId,
                                               void** object) override;

  Steinberg::uint32 referenceCount() const noexcept { return count.load(); }

 private:
  std::atomic<Steinberg::uint32> count{1};
};

extern HostApplication hostApplication;

// Up to N parameter changes of one block, each one point at offset 0; lives on the stack.
template <int N>
class FixedParameterChanges : public Steinberg::Vst::IParameterChanges {
 public:
  class Queue : public Steinberg::Vst::IParamValueQueue {
   public:
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** object) override {
      return answer(iid, object, Steinberg::Vst::IParamValueQueue::iid, this);
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return 1; }
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& pointValue) override {
      sampleOffset = 0;
      pointValue = value;
      return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32, Steinberg::Vst::ParamValue pointValue,
                                           Steinberg::int32&) override {
      value = pointValue;
      return Steinberg::kResultOk;
    }

    Steinberg::uint32 id = 0;
    double value = 0.0;
  };

  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** object) override {
    return answer(iid, object, Steinberg::Vst::IParameterChanges::iid, this);
  }
  Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
  Steinberg::uint32 PLUGIN_API release() override { return 1; }
  Steinberg::int32 PLUGIN_API getParameterCount() override { return count; }
  Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override {
    return index >= 0 && index < count ? &queues[std::size_t(index)] : nullptr;
  }
  Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                Steinberg::int32& index) override {
    if (count >= N) return nullptr;
    Queue& queue = queues[std::size_t(count)];
    queue.id = id;
    queue.value = 0.0;
    index = count++;
    return &queue;
  }

 private:
  static Steinberg::tresult answer(const Steinberg::TUID iid, void** object, const Steinberg::TUID own, void* self) {
    if (object == nullptr) return Steinberg::kInvalidArgument;
    *object = nullptr;
    if (!Steinberg::FUnknownPrivate::iidEqual(iid, own)) return Steinberg::kNoInterface;
    *object = self;
    return Steinberg::kResultOk;
  }

  std::array<Queue, std::size_t(N)> queues{};
  Steinberg::int32 count = 0;
};

// A set-up instance of class 0 of the factory, with its controller; null on failure.
std::unique_ptr<MultiEffectInstance> createInstance(HostApplication& host, Steinberg::IPluginFactory* factory);
Steinberg::Vst::IEditController* findEditController(Steinberg::IPluginFactory* factory,
                                                    Steinberg::Vst::IComponent* component);
// The nine values of the next block; the bypass parameter goes out one block after a switch-off.
ParameterValues buildParameterValues(MultiEffectInstance& instance);
bool processInstance(MultiEffectInstance& instance, float* const* inputs, float* const* outputs, int numSamples,
                     juce::AudioPlayHead* playhead, const ParameterValues& values);
// Hands the data to the component behind an 8-byte header (1, length) and a closing zero byte.
bool setState(Steinberg::Vst::IComponent* component, const juce::MemoryBlock& data);
bool setParameter(Steinberg::Vst::IEditController* controller, Steinberg::uint32 id, float value);
void resetProcessing(Steinberg::Vst::IAudioProcessor* processor);
int getLatency(Steinberg::Vst::IAudioProcessor* processor);

}  // namespace VST3Helpers
