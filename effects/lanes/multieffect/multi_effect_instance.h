#pragma once
// One instance of the external multi-effect suite: its component, edit controller and audio
// processor, the dry delay that aligns the unprocessed signal with the instance's latency, its
// on/off state across blocks and what its background processing keeps.
#include <array>
#include <optional>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include "effects/lanes/latency/audio_playhead.h"
#include "effects/lanes/latency/sample_delay.h"

namespace VST3Helpers {

struct ParameterValue {
  Steinberg::uint32 id = 0;
  double value = 0.0;
};

inline constexpr int kParameterCount = 9;

}  // namespace VST3Helpers

struct MultiEffectInstance {
  MultiEffectInstance();
  // Stops processing, deactivates and terminates what was set up, in that order, then releases
  // controller, component and processor.
  ~MultiEffectInstance();
  MultiEffectInstance(const MultiEffectInstance&) = delete;
  MultiEffectInstance& operator=(const MultiEffectInstance&) = delete;

  Steinberg::Vst::IComponent* component = nullptr;
  Steinberg::Vst::IEditController* controller = nullptr;
  Steinberg::Vst::IAudioProcessor* processor = nullptr;
  SampleDelay dryDelay;
  bool wasEnabled = false;
  bool isEnabled = false;
  bool bypassDeferred = false;
  Steinberg::int32 latencySamples = 0;
  juce::AudioBuffer<float> backgroundInput{2, 2048};
  juce::AudioBuffer<float> backgroundOutput{2, 2048};
  std::optional<AudioPlayhead> backgroundPosition;
  std::array<VST3Helpers::ParameterValue, VST3Helpers::kParameterCount> backgroundParameters{};
  bool skipBypassed = false;
  std::array<std::optional<double>, VST3Helpers::kParameterCount> pendingValues{};
  juce::Thread::ThreadID ownerThreadId = nullptr;
  juce::String presetName;

  // How far set-up came, so that teardown undoes exactly that.
  bool componentInitialized = false;
  bool componentActive = false;
  bool controllerInitialized = false;
};
