/*
 * Samples each clip once per whole mix beat when the tables are built, so that a later query needs
 * only an index and a linear step within the beat. The constructor is the one place that fills the
 * entries; at only reads them and therefore takes no lock.
 */
#include "engine/engine/device/source_position_tables.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/mix/mix_limits.h"

namespace tessaro::audio_engine::engine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The clip's play of a whole mix beat, found as the lane index finds it.
SourcePositionTables::Step stepOf(const timeline::runtime::ClipTimeline& clip, double wholeBeat) {
  const std::optional<timeline::BeatPlayData> play =
      clip.getBeat(wholeBeat - clip.startBeat, false, timeline::ScratchAudio::clip);
  // The negated comparison also catches a time that is not a number. The marker returned here
  // makes at leave the clip out for this beat.
  if (!play || !(play->time >= 0.0) || play->sourceBeat == timeline::BeatPlayData::skipped) return {kNaN, 0.0};
  return {play->time, play->duration};
}

void addClip(const timeline::runtime::ClipSummary& summary, std::vector<SourcePositionTables::Entry>& entries) {
  if (summary.clip == nullptr) return;
  const double start = std::max(summary.playStart, 0.0);
  const double end = std::min(summary.playEnd, static_cast<double>(timeline::runtime::maxMixBeats));
  if (!std::isfinite(start) || !std::isfinite(end) || !(end > start)) return;
  SourcePositionTables::Entry entry;
  entry.source = summary.clip->audio().filePath;
  entry.startBeat = start;
  entry.endBeat = end;
  // Rounded outwards so that partly played beats get a step too: a range of 2.5 to 5.25 gives a
  // first index of 2 and a last of 6, hence four steps, for beats 2 to 5.
  entry.firstIndex = static_cast<std::int64_t>(std::floor(start));
  const auto last = static_cast<std::int64_t>(std::ceil(end));
  entry.steps.reserve(static_cast<std::size_t>(last - entry.firstIndex));
  for (std::int64_t beat = entry.firstIndex; beat < last; ++beat) {
    entry.steps.push_back(stepOf(*summary.clip, static_cast<double>(beat)));
  }
  entries.push_back(std::move(entry));
}

}  // namespace

SourcePositionTables::SourcePositionTables(const timeline::runtime::SettledTimeline& timeline) {
  for (const auto* list : {&timeline.clips, &timeline.sampleClips}) {
    for (const timeline::runtime::ClipSummary& summary : *list) addClip(summary, entries_);
  }
}

std::vector<SourcePosition> SourcePositionTables::at(double beat) const {
  std::vector<SourcePosition> positions;
  if (!std::isfinite(beat)) return positions;
  const double whole = std::floor(beat);
  for (const Entry& entry : entries_) {
    if (!(beat >= entry.startBeat && beat < entry.endBeat)) continue;
    const auto index = static_cast<std::int64_t>(whole) - entry.firstIndex;
    if (index < 0 || index >= static_cast<std::int64_t>(entry.steps.size())) continue;
    const Step& step = entry.steps[static_cast<std::size_t>(index)];
    if (std::isnan(step.value)) continue;
    // Without a usable slope the position stays at the beat's start. Otherwise, at beat 3.25, a
    // step of value 10.0 and slope 0.5 gives 10.125.
    const double slope = std::isnan(step.slope) ? 0.0 : step.slope;
    positions.push_back({entry.source, step.value + (beat - whole) * slope});
  }
  return positions;
}

}  // namespace tessaro::audio_engine::engine
