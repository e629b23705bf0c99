/*
 * Turns the clips of the main lane into the mix's bpm line in one forward pass. For each clip,
 * build first adds the automation points, then either the tempo ramp into the next clip or the
 * clip's own tempo changes. What these steps produce goes through add, which drops points that lie
 * before the last one, so the order of the steps decides which points survive. The free functions
 * turn a clip's source tempos into mix tempos at mix beats, and the transition code combines them
 * for the outgoing and the incoming clip.
 */
#include "engine/timeline/beats/bpm_line_builder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/math/js_number_conversions.h"
#include "engine/timeline/beats/tempo_factor.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

// A mixBpm of -1 means that the mix sets no tempo for the clip.
double mixOrAudioBpm(const ClipTimeline& clip) {
  const double mixBpm = clip.mixData().mixBpm;
  return mixBpm != -1 ? mixBpm : clip.audioBpm();
}

double endOf(const ClipTimeline& clip) { return clip.startBeat + clip.lengthInBeats(); }

// The source beat that a clip beat plays, for the tempo of the audio's tempo changes.
double sourceBeatOf(const ClipTimeline& clip, double clipBeat) {
  // The first pass asks for the regular beat, the second for the map alone. A negative sourceBeat
  // is a mark such as silence and has no tempo, so the search goes on, at last to plain counting
  // from the clip's start offset.
  for (const bool mapOnly : {false, true}) {
    const std::optional<BeatPlayData> play = clip.getBeat(clipBeat, mapOnly, ScratchAudio::clip);
    if (play && play->sourceBeat >= 0) return play->sourceBeat;
  }
  return clip.startOffset() + clipBeat;
}

void sortByBeat(std::vector<BpmPoint>& points) {
  std::stable_sort(points.begin(), points.end(), [](const BpmPoint& a, const BpmPoint& b) { return a.beat < b.beat; });
}

// The value of a sorted point list at a beat: interpolated between the points around it.
double interpolate(const std::vector<BpmPoint>& points, double beat) {
  // The list must not be empty. Of several points at the same beat the last one counts, because
  // the search looks for the first point strictly after the beat.
  const auto after = std::find_if(points.begin(), points.end(), [&](const BpmPoint& p) { return p.beat > beat; });
  if (after == points.end()) return points.back().bpm;
  if (after == points.begin()) return after->bpm;
  const BpmPoint& before = *(after - 1);
  if (after->beat > before.beat) {
    return before.bpm + (after->bpm - before.bpm) * (beat - before.beat) / (after->beat - before.beat);
  }
  return before.bpm;
}

}  // namespace

// Expects the list in ascending beatNr. With 120 at beat 0 and 130 at beat 10, beat 4 gives f =
// 0.4 and 0.6 * 120 + 0.4 * 130 = 124.
double tempoAt(const std::vector<model::BpmPoint>& list, double beatNr, double fallback) {
  if (list.empty()) return fallback;
  const auto after = std::find_if(list.begin(), list.end(), [&](const model::BpmPoint& p) { return beatNr < p.beatNr; });
  if (after == list.begin()) return after->value;
  if (after == list.end()) return list.back().value;
  const model::BpmPoint& before = *(after - 1);
  const double f = (beatNr - before.beatNr) / static_cast<double>(after->beatNr - before.beatNr);
  return (1 - f) * before.value + f * after->value;
}

double clipTempoScale(const ClipTimeline& clip) {
  const double mixBpm = clip.mixData().mixBpm;
  return mixBpm != -1 ? mixBpm / clip.audioBpm() : 1.0;
}

double clipBpmAt(const ClipTimeline& clip, double mixBeat) {
  const std::vector<model::BpmPoint>& line = clip.audio().bpmLine;
  if (line.empty()) return mixOrAudioBpm(clip);
  const double t = mixBeat - clip.startBeat;
  const double below = std::floor(t);
  const double above = std::ceil(t);
  // Neighbouring clip beats may play source beats that are far apart, so a fraction is taken
  // between the two source beats. If beats 2 and 3 play source beats 10 and 14, beat 2.5 reads the
  // tempo at source beat 12.
  double source = sourceBeatOf(clip, below);
  if (above != below) source += (sourceBeatOf(clip, above) - source) * (t - below);
  return tempoAt(line, source, clip.audioBpm()) * clipTempoScale(clip);
}

std::vector<BpmPoint> clipTempoPoints(const ClipTimeline& clip, double from, double to) {
  std::vector<BpmPoint> points;
  const std::vector<model::BpmPoint>& line = clip.audio().bpmLine;
  if (line.empty()) return points;
  const double scale = clipTempoScale(clip);
  for (const model::BpmPoint& change : line) {
    // One tempo change can play at several mix beats, or at none, so the points come out unsorted
    // and need the sort below. The bounds themselves are excluded; callers add their own points
    // there.
    for (const double beat : clip.mixBeatsAtSourceTime(change.time)) {
      if (from < beat && beat < to) points.push_back({beat, scale * change.value});
    }
  }
  sortByBeat(points);
  return points;
}

double clipBpmBefore(const ClipTimeline& clip, double mixBeat) {
  // Takes the last change before the beat as it stands, without interpolating towards the next one
  // as clipBpmAt does.
  const std::vector<BpmPoint> points = clipTempoPoints(clip, -std::numeric_limits<double>::infinity(), mixBeat);
  return points.empty() ? mixOrAudioBpm(clip) : points.back().bpm;
}

// Only references are kept, so the timeline must outlive the builder.
BpmLineBuilder::BpmLineBuilder(const MixTimeline& timeline)
    : timeline_(timeline), project_(timeline.project()), clips_(timeline.mainLaneClips()) {}

void BpmLineBuilder::add(double beat, double bpm) {
  // Written as a negation so that a NaN beat is dropped too. An equal beat passes: two points at
  // one beat make a sudden tempo step.
  if (!(beat >= lastBeat_)) return;
  if (points_.empty() && beat > 0) points_.push_back({0, bpm});
  points_.push_back({beat, bpm});
  lastBeat_ = beat;
}

void BpmLineBuilder::addPoints(const std::vector<BpmPoint>& points) {
  for (const BpmPoint& point : points) add(point.beat, point.bpm);
}

std::vector<BpmPoint> BpmLineBuilder::build() {
  const double mixLength = timeline_.mixLength();
  if (project_.mixBpmFixedMode) {
    double start = project_.mixBpmStart;
    double end = project_.mixBpmEnd;
    if (!clips_.empty()) {
      // In fixed mode -1 leaves the tempo to the audio of the first or last clip.
      if (start == -1) start = clips_.front()->audio().bpm;
      if (end == -1) end = clips_.back()->audio().bpm;
    }
    return {{0, start}, {mixLength, end}};
  }
  for (std::size_t i = 0; i < clips_.size(); ++i) {
    const ClipTimeline& clip = *clips_[i];
    double bpm = mixOrAudioBpm(clip);
    // Automation goes in first, so tempo points of the same clip that lie before its last
    // automation point are dropped by add.
    addAutomation(clip, i);
    if (clip.endTransition != nullptr) {
      const std::optional<double> after = addTransition(clip, bpm);
      // A transition without a next clip also skips the closing point below.
      if (!after) continue;
      bpm = *after;
    } else if (const std::optional<double> after = addClipTempo(clip, i)) {
      bpm = *after;
    }
    // Only the last clip closes the line, holding its final bpm up to the mix's end.
    if (i + 1 != clips_.size()) continue;
    if (points_.empty()) {
      points_.push_back({0, bpm});
      lastBeat_ = 0;
      if (0 <= mixLength) add(mixLength, bpm);
    } else if (points_.back().beat != mixLength && lastBeat_ <= mixLength) {
      points_.push_back({mixLength, bpm});
      lastBeat_ = mixLength;
    }
  }
  // The points are moved out while lastBeat_ keeps its value, so a builder serves for one build.
  return std::move(points_);
}

void BpmLineBuilder::addAutomation(const ClipTimeline& clip, std::size_t position) {
  if (clip.bpmAutomation == nullptr) return;
  const bool last = position + 1 == clips_.size();
  double limit;
  if (!timeline_.isCanvasMode() || project_.useLegacyBpmPointBehavior) {
    limit = clip.startBeat + clip.cueBeat(1);
  } else {
    limit = last ? endOf(clip) : clips_[position + 1]->startBeat;
  }
  // A negative start cue time lets automation begin before the clip's start beat; the first clip
  // takes points from anywhere above beat 0.
  const double earliest = clip.startBeat + jsmath::min(0, clip.startCueTime());
  for (const model::AutomationPoint& point : clip.bpmAutomation->points) {
    const double beat = clip.startBeat + point.time;
    const bool afterStart = beat >= earliest || (position == 0 && beat > 0);
    const bool beforeLimit = beat < limit || (last && beat <= timeline_.mixLength());
    if (afterStart && beforeLimit) add(beat, point.value);
  }
}

std::optional<double> BpmLineBuilder::addClipTempo(const ClipTimeline& clip, std::size_t position) {
  if (project_.mixBpmManualMode) return std::nullopt;
  if (clip.audio().bpmLine.empty()) {
    if (timeline_.isCanvasMode()) add(clip.startBeat, clip.audioBpm());
    return std::nullopt;
  }
  const double start = clip.startBeat;
  // The clip's tempo counts only until the next clip starts, even if the clip itself runs on.
  const double end = position + 1 < clips_.size() ? jsmath::min(endOf(clip), clips_[position + 1]->startBeat) : endOf(clip);
  const double startBpm = clipBpmAt(clip, start);
  add(start, startBpm);
  const std::vector<BpmPoint> points = clipTempoPoints(clip, start, end);
  addPoints(points);
  const double endBpm = points.empty() ? startBpm : points.back().bpm;
  add(end, endBpm);
  return endBpm;
}

std::optional<double> BpmLineBuilder::addTransition(const ClipTimeline& clip, double x) {
  const EffectEntry& transition = *clip.endTransition;
  if (transition.next == nullptr) return std::nullopt;
  const double d = transition.span();
  const model::Effect& record = *transition.record;
  const ClipTimeline& incoming = *transition.next->clip;
  double x2 = mixOrAudioBpm(incoming);
  const bool manual = project_.mixBpmManualMode;

  if (record.isDisabled && !manual) {
    const double end = endOf(clip);
    const double start = incoming.startBeat;
    add(jsmath::min(start, end), x);
    // Between the two points the tempo glides over the overlap or the gap: with an incoming start
    // at 96 and an outgoing end at 100, it runs from x at 96 to x2 at 100.
    add(jsmath::max(start, end), x2);
    return x;
  }
  if (record.bpmLineMode == 2) {
    const double p = clip.startBeat + clip.cueBeat(1);
    const std::int32_t split = record.bpmLineNoSyncSplit == 0 ? 1 : record.bpmLineNoSyncSplit;
    const double f = p + d;
    // The beat at which the tempo jumps. With p = 64 and d = 32, split 1 jumps at the incoming
    // clip's start, 3 at beat 96 and other values at beat 80.
    const double g = split == 1 ? incoming.startBeat : split == 3 ? f : p + jsmath::round(d / 2);
    if (!manual) {
      double h = clip.startBeat;
      if (p < g) {
        addPoints(clipTempoPoints(clip, h, p));
        add(p, clipBpmBefore(clip, p));
        h = p;
      }
      addPoints(clipTempoPoints(clip, h, g));
      x = clipBpmBefore(clip, g);
      x2 = clipBpmAt(incoming, g);
    } else if (split != 1) {
      add(p, x);
    }
    // Both points share beat g, which makes the jump.
    add(g, x);
    add(g, x2);
    if (f > g) {
      if (!manual) {
        addPoints(clipTempoPoints(incoming, g, f));
        x2 = clipBpmAt(incoming, f);
      }
      add(f, x2);
    }
    return x2;
  }
  if (manual) return x;

  // With the cue at beat 64, d = 32, bpmLinePos 0.5 and bpmLineLen 1, the centre is 80, half is 16
  // and the ramp runs from 64 to 96. A length of 0 makes a step at the centre.
  const double centre = clip.startBeat + clip.cueBeat(1) + d * record.bpmLinePos;
  const double half = d * record.bpmLineLen * 0.5;
  const double rampStart = centre - half;
  const double rampEnd = centre + half;
  x = clipBpmAt(clip, rampStart);
  const double y = clipBpmAt(incoming, rampEnd);
  // A factor other than 1 takes effect at the incoming clip's start: at 70 against 140 the best
  // fit is 2, so the line steps from 70 to 140 there.
  const double k = project_.mixProjectVersion < 2 ? 1.0 : tempoFactorFor(record.tempoMultiplier, x, y);
  const double g = incoming.startBeat;
  const std::vector<model::BpmPoint>& line = clip.audio().bpmLine;
  if (line.empty()) {
    if (k != 1) {
      x = clipBpmAt(clip, g);
      add(g, x);
      x = x * k;
      add(g, x);
      if (rampStart > g) add(rampStart, x);
    } else {
      add(rampStart, x);
    }
    add(rampEnd, y);
    return x;
  }
  const double scale = clipTempoScale(clip);
  // With a factor, changes after the ramp's start are kept as well, since interpolate needs the
  // point on either side of g and rampStart.
  const double limit = k != 1 ? std::numeric_limits<double>::infinity() : rampStart;
  std::vector<BpmPoint> changes;
  for (const model::BpmPoint& change : line) {
    std::vector<double> beats = clip.mixBeatsAtSourceTime(change.time);
    if (beats.empty() && change.time == 0) beats.push_back(0);
    for (const double beat : beats) {
      // Stopping here relies on the beats coming in ascending order.
      if (beat >= limit) break;
      changes.push_back({beat, change.value});
    }
  }
  sortByBeat(changes);
  if (k == 1) {
    for (const BpmPoint& change : changes) add(change.beat, scale * change.bpm);
    add(rampStart, x);
    add(rampEnd, y);
    return x;
  }
  for (BpmPoint& change : changes) change.bpm *= scale;
  // The tempo at the incoming clip's start before the factor; the changes after it are multiplied
  // by k.
  const double u = changes.empty() ? x : interpolate(changes, g);
  if (!changes.empty()) x = interpolate(changes, rampStart);
  for (const BpmPoint& change : changes) {
    if (change.beat < g) add(change.beat, change.bpm);
  }
  add(g, u);
  add(g, u * k);
  for (const BpmPoint& change : changes) {
    if (g < change.beat && change.beat < rampStart) add(change.beat, k * change.bpm);
  }
  if (rampStart > g) add(rampStart, x * k);
  add(rampEnd, y);
  return u * k;
}

}  // namespace tessaro::audio_engine::timeline::runtime
