#pragma once
// The playhead handed to effects and plug-ins: one JUCE position record, always present. A default
// playhead marks no position value as present.
#include <juce_audio_basics/juce_audio_basics.h>

class AudioPlayhead : public juce::AudioPlayHead {
 public:
  AudioPlayhead() = default;
  explicit AudioPlayhead(const PositionInfo& position_) : position(position_) {}
  AudioPlayhead(const AudioPlayhead& other) : juce::AudioPlayHead(), position(other.position) {}
  AudioPlayhead& operator=(const AudioPlayhead& other) {
    position = other.position;
    return *this;
  }
  ~AudioPlayhead() override = default;

  juce::Optional<PositionInfo> getPosition() const override { return position; }

  PositionInfo position;
};
