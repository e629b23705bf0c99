#include "engine/synth/graph/synth_track.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <utility>

#include "engine/core/system/log.h"
#include "engine/synth/engine.h"

namespace tessaro::audio_engine::synth {

SynthTrack::SynthTrack(Engine& engine)
    : engine(&engine), timeBases{{"none", 0.0}}, root(std::make_unique<SynthMixer>(nullptr, "")) {}

SynthTrack::~SynthTrack() = default;

SynthNote* SynthTrack::addNote(double time, const std::string& timeline, std::uint32_t /*channel*/,
                               SynthMixer* parent, const NoteRecord& record, ControlHandler* controls) {
  notes.push_back(std::make_unique<SynthNote>(*this, time, timeline, parent, record, controls));
  engine->prepareNote(*notes.back());
  return notes.back().get();
}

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
  for (std::size_t i = static_cast<std::size_t>(std::max(firstActive, 0)); i < notes.size(); ++i) {
    SynthNote& note = *notes[i];
    if (note.finished) continue;
    if (!sawUnfinished) {
      firstActive = static_cast<std::int32_t>(i);
      sawUnfinished = true;
    }
    if (note.started == 0) {
      note.startResolved = anchoredTime(blockStart, note.start, note.timeline);
      note.endResolved = anchoredTime(blockStart, note.end, note.timeline);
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
    if (blockStart < limit && blockStart >= note.startResolved - 3 * block) {
      active.push_back(&note);
    } else if (blockStart > limit && !note.finished) {
      note.finish();
    }
  }
}

void SynthTrack::cutFrom(double time) {
  engine->drainJobsBeforeChange();
  const double tail = engine->latencyTail();
  std::vector<std::unique_ptr<SynthNote>> kept;
  std::vector<std::unique_ptr<SynthNote>> dropped;
  std::unordered_set<std::uint32_t> cutChannels;
  kept.reserve(notes.size());
  for (auto& note : notes) {
    if (note->start < time) {
      kept.push_back(std::move(note));
    } else if (tail > 0 && !note->finished && note->started != 0 && engine->time > note->startResolved &&
               playsTrack(*note)) {
      note->endResolved = std::min(engine->time, note->endResolved);
      note->fading = 1;
      kept.push_back(std::move(note));
    } else {
      if (!note->finished) {
        cutChannels.insert(note->channel);
        note->finish();
      }
      dropped.push_back(std::move(note));
    }
  }
  notes = std::move(kept);
  for (auto& note : notes) {
    if (!note->finished && cutChannels.count(note->channel) != 0) note->fading = 1;
  }
  // Indices moved: the scan for the first unfinished note starts again.
  firstActive = 0;
}

void SynthTrack::reset() {
  engine->drainJobsBeforeChange();
  for (auto& note : notes) {
    if (!note->finished) note->finish();
  }
  firstActive = 0;
  timeBases = {{"none", 0.0}};
  notes.clear();
  scratch.clear();
}

}  // namespace tessaro::audio_engine::synth
