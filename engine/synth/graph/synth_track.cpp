/*
 * Keeps an engine's notes and decides, block by block, which of them sound. addNote appends a note
 * and has the engine prepare it; activeNotes resolves its times on the first scan, lists it while
 * it sounds and finishes it afterwards. cutFrom and reset take notes out early: both drain queued
 * jobs first, finish what is unfinished and hand the notes to the engine's discards.
 */
#include "engine/synth/graph/synth_track.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "engine/core/system/log.h"
#include "engine/synth/engine.h"

namespace tessaro::audio_engine::synth {

namespace {

// Room for the channels of one cut: a desk's channel numbers lie below 64.
constexpr std::size_t kCutChannelRoom = 64;

}  // namespace

SynthTrack::SynthTrack(Engine& engine)
    : engine(&engine), timeBases{{"none", 0.0}}, root(std::make_unique<SynthMixer>(nullptr, "")) {
  notes.reserve(kNoteRoom);
  dropped_.reserve(kNoteRoom);
  cutChannels_.reserve(kCutChannelRoom);
}

SynthTrack::~SynthTrack() = default;

SynthNote* SynthTrack::addNote(double time, const std::string& timeline, std::uint32_t /*channel*/,
                               SynthMixer* parent, const NoteRecord& record, ControlHandler* controls) {
  growKeeping(notes, notes.size() + 1, engine->discards);
  notes.push_back(std::make_unique<SynthNote>(*this, time, timeline, parent, record, controls));
  engine->prepareNote(*notes.back());
  return notes.back().get();
}

// The base is fixed by the first call for a timeline: nominal 2.0 at block start 10.0 gives base
// 8.0, so nominal 2.5 later gives 10.5.
double SynthTrack::anchoredTime(double blockStart, double nominal, const std::string& timeline) {
  auto found = timeBases.find(timeline);
  if (found == timeBases.end()) found = timeBases.emplace(timeline, blockStart - nominal).first;
  return nominal + found->second;
}

namespace {

bool playsTrack(const SynthNote& note) {
  return note.parent != nullptr && note.parent->input && note.parent->input->kind == kShaderPlayTrack;
}

}  // namespace

void SynthTrack::activeNotes(double blockStart, bool /*withFadeTail*/, std::vector<SynthNote*>& active) {
  active.clear();
  const double block = engine->blockDuration;
  bool sawUnfinished = false;
  // Starts at the first note that was unfinished in the last scan, so finished notes at the front
  // are not visited again.
  for (std::size_t i = static_cast<std::size_t>(std::max(firstActive, 0)); i < notes.size(); ++i) {
    SynthNote& note = *notes[i];
    if (note.finished) continue;
    if (!sawUnfinished) {
      firstActive = static_cast<std::int32_t>(i);
      sawUnfinished = true;
    }
    // Runs once per note, at its first scan, even if its start is still far ahead: started means
    // that the times are resolved, not that the note sounds.
    if (note.started == 0) {
      note.startResolved = anchoredTime(blockStart, note.start, note.timeline);
      note.endResolved = anchoredTime(blockStart, note.end, note.timeline);
      // Only a start more than one block in the past counts as missed.
      if (note.startResolved < blockStart - block) {
        const double lateness = blockStart - note.startResolved;
        engine->missedStarts.fetch_add(1, std::memory_order_relaxed);
        if (lateness > engine->worstLateness) engine->worstLateness = lateness;
        if (core::logEnabled(core::LogLevel::debug)) {
          char text[160];
          std::snprintf(text, sizeof text, "missed note start: %f %f %f %d", blockStart, note.startResolved, lateness,
                        static_cast<int>(note.channel));
          core::log(core::LogLevel::debug, text);
        }
      }
      note.startedAt = note.startResolved;
      note.started = 1;
    }
    double limit = note.endResolved;
    if (note.fading != 0 && playsTrack(note)) limit += engine->latencyTail();
    // With a block of 0.25, a note starting at 2.0 is listed from block start 1.25 on. At exactly
    // the limit it is neither listed nor finished; a later block finishes it.
    if (blockStart < limit && blockStart >= note.startResolved - 3 * block) {
      growKeeping(active, active.size() + 1, engine->discards);
      active.push_back(&note);
    } else if (blockStart > limit && !note.finished) {
      note.finish();
    }
  }
}

void SynthTrack::cutFrom(double time) {
  engine->drainJobsBeforeChange();
  const double tail = engine->latencyTail();
  // Kept notes move forward in place; dropped ones leave in one list.
  std::size_t kept = 0;
  cutChannels_.clear();
  for (std::size_t i = 0; i < notes.size(); ++i) {
    std::unique_ptr<SynthNote>& note = notes[i];
    bool keep = note->start < time;
    // Only a playTrack note that has already begun to sound may stay to fade, and only if the
    // engine has a latency tail.
    if (!keep && tail > 0 && !note->finished && note->started != 0 && engine->time > note->startResolved &&
        playsTrack(*note)) {
      // The end moves up to now and activeNotes adds the tail: at time 10 with a tail of 0.5, an
      // end of 14 becomes 10 and the note is listed until 10.5.
      note->endResolved = std::min(engine->time, note->endResolved);
      note->fading = 1;
      keep = true;
    }
    if (keep) {
      if (kept != i) notes[kept] = std::move(note);
      ++kept;
      continue;
    }
    if (!note->finished) {
      if (std::find(cutChannels_.begin(), cutChannels_.end(), note->channel) == cutChannels_.end()) {
        growKeeping(cutChannels_, cutChannels_.size() + 1, engine->discards);
        cutChannels_.push_back(note->channel);
      }
      note->finish();
    }
    growKeeping(dropped_, dropped_.size() + 1, engine->discards);
    dropped_.push_back(std::move(note));
  }
  // Only moved-from entries are left past the kept ones.
  notes.resize(kept);
  // Kept notes on a channel that lost an unfinished note fade too, which lets activeNotes run
  // playTrack ones past their end by the tail.
  for (auto& note : notes) {
    if (!note->finished &&
        std::find(cutChannels_.begin(), cutChannels_.end(), note->channel) != cutChannels_.end()) {
      note->fading = 1;
    }
  }
  if (!dropped_.empty()) {
    discard(engine->discards, std::move(dropped_));
    // The list went with its notes; the next cut's is made here.
    dropped_.clear();
    dropped_.reserve(kNoteRoom);
  }
  // Indices moved: the scan for the first unfinished note starts again.
  firstActive = 0;
}

void SynthTrack::reset() {
  engine->drainJobsBeforeChange();
  // Finishing comes before the hand-over, so that slots are given back and listeners called while
  // the notes are still in place.
  for (auto& note : notes) {
    if (!note->finished) note->finish();
  }
  firstActive = 0;
  // The one timeline a desk's notes name keeps its entry.
  if (timeBases.size() != 1 || timeBases.count("none") == 0) timeBases = {{"none", 0.0}};
  timeBases["none"] = 0.0;
  if (!notes.empty()) {
    discard(engine->discards, std::move(notes));
    notes.clear();
    notes.reserve(kNoteRoom);
  }
  // The list holds bare pointers to notes that have just been given away.
  scratch.clear();
}

}  // namespace tessaro::audio_engine::synth
