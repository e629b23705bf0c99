/*
 * Tracks the notes that sound on a channel and ends them on request. The sound-effect variant also
 * starts and releases one noise note as control 201 changes, checked at each block's start. That
 * note is kept apart from the notes list, so stopping and removal handle it separately.
 */
#include "engine/synth/channels/mixer_setup.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/synth/engine.h"

namespace tessaro::audio_engine::synth {

MixerSetup::MixerSetup(Engine& engine) : engine(&engine) {
  notes.reserve(kNoteRoom);
  // stopAll swaps the two lists, so both need the same room.
  stopping_.reserve(kNoteRoom);
}

void MixerSetup::update(double) {}

void MixerSetup::addNote(SynthNote* note) {
  growKeeping(notes, notes.size() + 1, engine->discards);
  notes.push_back(note);
}

void MixerSetup::removeNote(SynthNote* note) {
  const auto found = std::find(notes.begin(), notes.end(), note);
  if (found != notes.end()) notes.erase(found);
}

void MixerSetup::stopAll() {
  if (controls != nullptr) controls->clearRing();
  if (notes.empty()) return;
  // Finishing a note removes it from `notes`: the list is walked in the other one.
  notes.swap(stopping_);
  for (SynthNote* note : stopping_) {
    if (!note->finished) note->finish();
  }
  stopping_.clear();
}

SynthNote* MixerSetupSoundEffect::startNoiseNote(double time) {
  NoteRecord record;
  record.noteNumber = 64;
  record.sourceChannel = 0;
  record.channel = controls->channel;
  record.gain = 1.0;
  record.sourceOffset = 0.0;
  record.speed = 1.0;
  record.gainControl = 0xFFFFFFFFu;
  SynthMixer* mixer = noteMixer != nullptr ? noteMixer : channelMixer;
  return engine->track.addNote(time, "none", static_cast<std::uint32_t>(record.channel), mixer, record, controls);
}

void MixerSetupSoundEffect::update(double time) {
  const double noise = controls->valueAt(time, 201, NAN);
  if (noise > 0) {
    if (noiseNote == nullptr) noiseNote = startNoiseNote(time);
  } else if (noiseNote != nullptr) {
    // Forgetting the note at its release lets a later rise of the control start a fresh one while
    // this one plays out its tail.
    noiseNote->setRelease(time, 4.5);
    noiseNote = nullptr;
  }
}

void MixerSetupSoundEffect::removeNote(SynthNote* note) {
  MixerSetup::removeNote(note);
  if (note == noiseNote) noiseNote = nullptr;
}

void MixerSetupSoundEffect::stopAll() {
  MixerSetup::stopAll();
  if (noiseNote != nullptr) {
    SynthNote* note = noiseNote;
    // Cleared before finish, which can call back into removeNote.
    noiseNote = nullptr;
    if (!note->finished) note->finish();
  }
}

}  // namespace tessaro::audio_engine::synth
