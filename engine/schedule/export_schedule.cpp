/*
 * Answers questions about a finished or growing render plan: where a render window ends, how much
 * memory the plan holds, and which planned beat lies on a given beat grid. None of these change
 * the plan. The first two work on the schedule's own fields, while the grid search takes a plain
 * list of beats and knows nothing of beats already released.
 */
#include "engine/schedule/export_schedule.h"

#include <cmath>

#include "engine/core/math/js_number_conversions.h"
#include "engine/timeline/beats/beat_map.h"

namespace tessaro::audio_engine::schedule {

namespace {

// What the capacity of a vector of stem numbers holds.
std::int64_t stemBytes(const SourceRead& read) { return 4 * static_cast<std::int64_t>(read.stems.capacity()); }

}  // namespace

double ExportSchedule::renderEnd(double start, double trim) const {
  const double end = mixEndSeconds - trim + start;
  // Example with start and trim 0 and a mix end of 100: a last note end of 130 gives 130, one of
  // 200 gives 160, and one of 0 leaves 100. The result is then rounded up to a whole block.
  const double extended = jsmath::max(end, jsmath::min(start + lastNoteEnd, end + 60));
  return std::ceil(extended / blockSeconds) * blockSeconds;
}

std::int64_t ExportSchedule::estimatedBytes() const {
  // Capacities are counted, not sizes, because reserved room is held too. The element sizes are
  // literals, so changing a type does not change its share here.
  const auto bytes = [](std::size_t count, std::int64_t size) { return static_cast<std::int64_t>(count) * size; };
  std::int64_t total = bytes(clipSources.capacity(), 112) + bytes(notes.capacity(), 112) +
                       bytes(conversations.capacity(), 464) + bytes(sourceFiles.capacity(), 72) +
                       bytes(beats.capacity(), 248) + bytes(scratches.capacity(), 40);
  for (const ScheduledNote& note : notes) {
    // Short strings usually live inside the string object, which is already counted; a longer one
    // adds its capacity and the terminator.
    if (note.audioKey.capacity() >= 16) total += bytes(note.audioKey.capacity(), 1) + 1;
  }
  for (const BeatPlan& beat : beats) {
    total += bytes(beat.laneSteps.capacity() + beat.laneEntries.capacity(), 120);
    for (const LaneStep& step : beat.laneSteps) {
      total += bytes(step.updateValues.capacity() + step.updateControls.capacity(), 4);
    }
  }
  for (const ConversationPlan& conversation : conversations) {
    total += bytes(conversation.requests.capacity(), 272) + bytes(conversation.segments.capacity(), 112) +
             bytes(conversation.runs.capacity(), 12);
    for (const StretchRequest& request : conversation.requests) {
      total += stemBytes(request.read);
      if (request.jump) total += stemBytes(request.jump->read);
      if (request.leadIn) total += stemBytes(*request.leadIn);
    }
  }
  return total;
}

std::optional<GridBeat> nextBeatOnGrid(const std::vector<BeatPlan>& beats, std::uint64_t startIndex, double beat,
                                       double period, const timeline::runtime::BeatMap& beatMap) {
  const double seconds = beatMap.secondsAt(beat);
  for (std::uint64_t index = startIndex; index < beats.size(); ++index) {
    const BeatPlan& candidate = beats[index];
    // The candidate may lie on either side: for beat 16 and period 4, both 12 and 20 match. Beat
    // 16.5 with period 1 matches no whole beat, so the search ends with no value.
    if (std::fmod(beat - candidate.beat, period) == 0) {
      // The index is a position in the list passed in.
      return GridBeat{index, candidate.renderTime, candidate.mixTime - seconds + candidate.timeOffset};
    }
  }
  return std::nullopt;
}

}  // namespace tessaro::audio_engine::schedule
