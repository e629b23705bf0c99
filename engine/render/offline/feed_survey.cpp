/*
 * Folds every note into the latest end and the furthest read of what it sounds from. A note on its
 * clip's conversation channel counts for that conversation; another note with a nonzero channel is
 * matched to scratches by channel and audio key. The first beat is stored once and not compared
 * again, so addNote must be given beats in ascending order, as of() does.
 */
#include "engine/render/offline/feed_survey.h"

#include <algorithm>

#include "engine/render/shared/feed_frames.h"

namespace tessaro::audio_engine::render {

void FeedSurvey::addNote(const schedule::ExportSchedule& schedule, std::uint64_t beat,
                         const schedule::ScheduledNote& note) {
  if (note.channel == 0) return;
  const double end = note.releaseAt + note.releaseLength;
  if (note.clipSource < schedule.clipSources.size()) {
    const schedule::ClipSource& clip = schedule.clipSources[note.clipSource];
    if (clip.conversation && *clip.conversation < schedule.conversations.size() && note.channel == clip.channel) {
      if (conversations.size() <= *clip.conversation) conversations.resize(*clip.conversation + 1);
      ConversationUse& use = conversations[*clip.conversation];
      if (use.firstBeat == std::numeric_limits<std::uint64_t>::max()) {
        use.firstBeat = beat;
        use.firstMixTime = schedule.beat(beat).mixTime;
      }
      use.lastUse = std::max(use.lastUse, end);
      // A note with start 10, releaseAt 12, releaseLength 0.5 and sourcePosition 3 at 48000 Hz
      // reads up to (2 + 0.5 + 3) * 48000 = 264000 frames.
      use.neededFrames = std::max(
          use.neededFrames,
          detail::ceilFrames((note.releaseAt - note.start + note.releaseLength + note.sourcePosition) * clip.sampleRate));
      return;
    }
  }
  for (std::uint64_t i = 0; i < schedule.scratches.size(); ++i) {
    const schedule::ScratchUse& scratch = schedule.scratches[i];
    if (scratch.clipSource >= schedule.clipSources.size() || scratch.channel != note.channel ||
        schedule.clipSources[scratch.clipSource].audioKey != note.audioKey) {
      continue;
    }
    // Grows only as far as the highest scratch heard; -1 marks those in between as unheard. The
    // loop goes on, since one note can match several scratches.
    if (scratchLastUse.size() <= i) scratchLastUse.resize(i + 1, -1.0);
    scratchLastUse[i] = std::max(scratchLastUse[i], end);
  }
}

FeedSurvey FeedSurvey::of(const schedule::ExportSchedule& schedule) {
  FeedSurvey survey;
  for (std::uint64_t b = schedule.beatBase; b < schedule.plannedBeats(); ++b) {
    const schedule::BeatPlan& plan = schedule.beat(b);
    const std::uint64_t end = std::min(plan.firstNote + plan.noteCount, schedule.plannedNotes());
    for (std::uint64_t n = plan.firstNote; n < end; ++n) survey.addNote(schedule, b, schedule.note(n));
  }
  return survey;
}

}  // namespace tessaro::audio_engine::render
