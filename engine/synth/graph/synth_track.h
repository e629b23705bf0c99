#pragma once
// The notes of one engine in start order, and the decision which of them sound in a block.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/synth/graph/synth_mixer.h"
#include "engine/synth/graph/synth_note.h"

namespace tessaro::audio_engine::synth {

class Engine;

class SynthTrack {
 public:
  // Notes that the track has room for from the start; beyond, its list moves to larger storage and
  // the old goes to the engine's discards.
  static constexpr std::size_t kNoteRoom = 1024;

  explicit SynthTrack(Engine& engine);
  ~SynthTrack();

  SynthNote* addNote(double time, const std::string& timeline, std::uint32_t channel, SynthMixer* parent,
                     const NoteRecord& record, ControlHandler* controls);
  // A nominal time on a timeline as engine time: a timeline seen for the first time is anchored
  // so that its nominal time falls on the block start.
  double anchoredTime(double blockStart, double nominal, const std::string& timeline);
  // Fills `active` with the notes that sound in the block starting at blockStart (up to three
  // blocks before their start); finishes the notes whose time is over.
  void activeNotes(double blockStart, bool withFadeTail, std::vector<SynthNote*>& active);
  // Drops the notes that start at or after `time`, letting sounding ones fade where they can; the
  // dropped notes go to the engine's discards.
  void cutFrom(double time);
  // Finishes and drops every note; the notes go to the engine's discards.
  void reset();

  Engine* engine;
  std::int32_t firstActive = 0;
  std::unordered_map<std::string, double> timeBases;
  std::unique_ptr<SynthMixer> root;
  std::vector<std::unique_ptr<SynthNote>> notes;
  std::vector<SynthNote*> scratch;

 private:
  // A cut's dropped notes and the channels it cut, in lists made once.
  std::vector<std::unique_ptr<SynthNote>> dropped_;
  std::vector<std::uint32_t> cutChannels_;
};

}  // namespace tessaro::audio_engine::synth
