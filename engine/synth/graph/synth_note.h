#pragma once
// A note: one source (or generator) sounding on a channel from a start time, until its release
// plus a tail. Its parent is the mixer of its channel.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/synth/graph/note_record.h"
#include "engine/synth/graph/synth_base_entry.h"

namespace tessaro::audio_engine::synth {

class ControlHandler;
class SynthShaderInfo;
class SynthTrack;

class SynthNote : public SynthBaseEntry {
 public:
  static constexpr double kDefaultDuration = 5400.0;
  static constexpr double kDefaultTail = 4.5;

  SynthNote(SynthTrack& track, double time, std::string timeline, SynthMixer* parent, const NoteRecord& record,
            ControlHandler* controls);

  // Releases the note at releaseTime; it sounds until releaseTime + tail. Returns the new end.
  double setRelease(double releaseTime, double tail);
  // The speed at a time: control 140 ("play-speed", default 1) times the note's own speed.
  double playSpeedAt(double time) const;
  // Started, and the engine's time is at or after the resolved end.
  bool pastEnd() const;

  void finish() override;

  SynthTrack* track;
  std::uint32_t channel;
  std::int32_t noteNumber;
  std::string source;
  std::int32_t sourceChannel;
  double gain;
  double speed;
  std::uint32_t gainControl;
  double sourceOffset;
  std::shared_ptr<SourceHold> sourceHold;
  std::string timeline;
  double start;
  double duration = kDefaultDuration;
  double end;
  double drift;
  double startResolved = 0.0;
  double endResolved = 0.0;
  double startedAt = 0.0;
  std::uint8_t started = 0;
  ControlHandler* controls;
  std::vector<TrackLineInfo*> passLines;
  std::vector<SynthShaderInfo*> passShaders;
  std::uint8_t fading = 0;
  // The live play's slot of the segment that posted the note (-1 none), and whether a slot cut or
  // a fade-out at a switch shortened it.
  std::int32_t slot = -1;
  std::uint8_t cut = 0;
};

}  // namespace tessaro::audio_engine::synth
