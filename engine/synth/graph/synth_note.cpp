/*
 * Holds one note's times, speed and source from construction to its finish. The constructor gives
 * a provisional end, setRelease replaces it, and SynthTrack resolves both times to engine time,
 * which pastEnd then compares with the engine's clock.
 */
#include "engine/synth/graph/synth_note.h"

#include <cmath>
#include <utility>

#include "engine/synth/channels/control_handler.h"
#include "engine/synth/engine.h"
#include "engine/synth/graph/synth_track.h"

namespace tessaro::audio_engine::synth {

// A speed of NaN or 0 becomes 1 and a NaN offset 0. Until setRelease, a note starting at 10 ends
// at 5414.5.
SynthNote::SynthNote(SynthTrack& track, double time, std::string timeline, SynthMixer* parent,
                     const NoteRecord& record, ControlHandler* controls)
    : SynthBaseEntry(parent),
      track(&track),
      channel(static_cast<std::uint32_t>(record.channel)),
      noteNumber(record.noteNumber),
      source(record.source),
      sourceChannel(record.sourceChannel),
      gain(record.gain),
      speed(std::isnan(record.speed) || record.speed == 0.0 ? 1.0 : record.speed),
      gainControl(record.gainControl),
      sourceOffset(std::isnan(record.sourceOffset) ? 0.0 : record.sourceOffset),
      sourceHold(record.sourceHold),
      timeline(std::move(timeline)),
      start(time),
      end(time + kDefaultDuration + kDefaultTail),
      drift(NAN),
      controls(controls) {}

double SynthNote::setRelease(double releaseTime, double tail) {
  duration = releaseTime - start;
  end = releaseTime + tail;
  return end;
}

double SynthNote::playSpeedAt(double time) const {
  const double control = controls != nullptr ? controls->valueAt(time, 140, 1.0) : 1.0;
  return control * speed;
}

bool SynthNote::pastEnd() const { return started != 0 && track->engine->time >= endResolved; }

void SynthNote::finish() {
  // The base goes first: with an engine set, it drains queued jobs before the source is let go.
  // noteEnded comes last and sees the note finished.
  SynthBaseEntry::finish();
  if (sourceHold) {
    sourceHold->release();
    // The note may hold the last share of its source: that share goes with the engine's discards.
    discard(track->engine->discards, std::move(sourceHold));
  }
  if (track->engine->noteEnded) track->engine->noteEnded(*this);
}

}  // namespace tessaro::audio_engine::synth
