#pragma once
// What the offline source feed must know of a whole export before it takes in its beats one by
// one: when each stretch conversation is first and last heard and how far its notes read, and when
// each scratch channel is last heard. A first pass over the planned beats gathers it note by note.
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/schedule/export_schedule.h"

namespace tessaro::audio_engine::render {

struct FeedSurvey {
  struct ConversationUse {
    // The first beat (an index among the schedule's beats) with a note on the conversation's
    // channel, and its mix seconds; none when no note reads it.
    std::uint64_t firstBeat = std::numeric_limits<std::uint64_t>::max();
    double firstMixTime = 0;
    // The latest end of those notes, render seconds; -1 when none.
    double lastUse = -1.0;
    // The most output frames a note reads, counted from the output's start.
    std::int64_t neededFrames = 0;
  };

  // One per conversation and one per scratch use of the schedule (fewer while they are surveyed).
  std::vector<ConversationUse> conversations;
  std::vector<double> scratchLastUse;

  // A note of the beat at index `beat`, while the schedule holds that beat.
  void addNote(const schedule::ExportSchedule& schedule, std::uint64_t beat, const schedule::ScheduledNote& note);
  // Every note of a schedule that holds all its beats.
  static FeedSurvey of(const schedule::ExportSchedule& schedule);
};

}  // namespace tessaro::audio_engine::render
