#pragma once
// The playhead handed to effects and plug-ins: one JUCE position record, always present. A default
// playhead marks no position value as present.
#include <cstdint>

#include <juce_audio_basics/juce_audio_basics.h>

#include "effects/foundation/vocabulary/transport_record.h"

class AudioPlayhead : public juce::AudioPlayHead {
 public:
  AudioPlayhead() = default;
  explicit AudioPlayhead(const PositionInfo& position_) : position(position_) {}
  // The position of a lane block's transport, `offset` samples into the block: only the playing flag
  // unless the record is valid; time and quarter notes advance by the offset only while playing,
  // at 44100 Hz.
  AudioPlayhead(const tessaro::TransportRecord& transport, std::int64_t offset) {
    if (transport.isPlaying != 0) position.setIsPlaying(true);
    if (transport.valid == 0) return;
    const std::int64_t advance = transport.isPlaying != 0 ? offset : 0;
    position.setBpm(transport.bpm);
    position.setTimeInSamples(transport.timeInSamples + advance);
    position.setPpqPosition(transport.ppqPosition + double(advance) * transport.bpm / 60.0 / 44100.0);
  }
  AudioPlayhead(const AudioPlayhead& other) : juce::AudioPlayHead(), position(other.position) {}
  AudioPlayhead& operator=(const AudioPlayhead& other) {
    position = other.position;
    return *this;
  }
  ~AudioPlayhead() override = default;

  juce::Optional<PositionInfo> getPosition() const override { return position; }

  PositionInfo position;
};
