/*
 * Lists the spans of clips and track effects by lane and answers what a lane plays at a mix beat.
 * build collects the spans, sorts each list by start, and only then fills in the running ends,
 * group positions and lane masks that the look-ups rely on. playInto tries main clips, then sample
 * clips, and turns to track effects when no clip covers the beat or the clip's play has no
 * duration. The index holds pointers into the timeline and its scope, so it must not outlive them.
 */
#include "engine/timeline/mix/lane_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/math/js_number_conversions.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/mix/mix_timeline.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

double zeroOrValue(double value) { return value == 0 || std::isnan(value) ? 0.0 : value; }

// A NaN offset counts as 0; otherwise the end would be NaN and the clip would cover no beat.
double clipEnd(const ClipTimeline& clip) {
  return clip.startBeat + clip.lengthInBeats() + zeroOrValue(clip.mixData().offBeatOffset);
}

// Adds the lane's group when there is none yet. The reference holds only until the next call,
// since adding a group can move the others.
std::vector<LaneEntry>& groupOf(std::vector<LaneGroup>& groups, std::int32_t lane) {
  const auto found = std::find_if(groups.begin(), groups.end(), [&](const LaneGroup& g) { return g.lane == lane; });
  if (found != groups.end()) return found->entries;
  return groups.emplace_back(LaneGroup{lane, {}}).entries;
}

const std::vector<LaneEntry>* findGroup(const std::vector<LaneGroup>& groups, std::int32_t lane) {
  const auto found = std::find_if(groups.begin(), groups.end(), [&](const LaneGroup& g) { return g.lane == lane; });
  return found != groups.end() ? &found->entries : nullptr;
}

// The index of the last entry whose start is at most the beat, or -1.
std::ptrdiff_t lastStartingBy(const std::vector<LaneEntry>& entries, double beat) {
  // With starts 0, 8, 8 and 16, beat 8 gives index 2, the last of the equal starts.
  const auto after = std::upper_bound(entries.begin(), entries.end(), beat,
                                      [](double value, const LaneEntry& entry) { return value < entry.start; });
  return (after - entries.begin()) - 1;
}

double playTime(const std::optional<BeatPlayData>& play) {
  return play && play->time != 0 && !std::isnan(play->time) ? play->time : 0.0;
}

bool contains(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

LaneIndex LaneIndex::build(const MixTimeline& timeline) {
  LaneIndex index;
  for (const ClipTimeline* clip : timeline.mainLaneClips()) {
    // A main clip's span opens with its lead-in, before startBeat; a sample clip's span below
    // starts at startBeat itself.
    index.mainEntries.push_back({clip, nullptr, clip->startBeat - clip->leadIn(), clipEnd(*clip), 0});
    if (clip->lane >= 0 && clip->lane < 64) {
      index.mainLaneMask_ |= std::uint64_t{1} << clip->lane;
    } else {
      index.mainLanesBeyondMask_ = true;
    }
  }
  for (const ClipTimeline* clip : timeline.sampleClips()) {
    groupOf(index.sampleLanes, clip->lane).push_back({clip, nullptr, clip->startBeat, clipEnd(*clip), 0});
  }
  for (const EffectEntry* entry : timeline.trackEffectEntries()) {
    const double start = entry->startMixBeat();
    // An effect that ends before it starts gets an empty span, so its end never lies before its
    // start.
    const double end = start + jsmath::max(0, entry->endMixBeat() - start);
    groupOf(index.effectLanes, entry->clip->lane).push_back({entry->clip, entry, start, end, 0});
  }
  sortAndFill(index.mainEntries);
  for (LaneGroup& group : index.sampleLanes) sortAndFill(group.entries);
  for (LaneGroup& group : index.effectLanes) sortAndFill(group.entries);
  index.sampleGroupOfLane_ = groupsByLane(index.sampleLanes);
  index.effectGroupOfLane_ = groupsByLane(index.effectLanes);
  // Taken after all lists are filled, because playInto gives up at once on a lane whose bit is
  // missing.
  index.usedLaneMask_ = index.mainLaneMask_;
  for (const std::vector<LaneGroup>* groups : {&index.sampleLanes, &index.effectLanes}) {
    for (const LaneGroup& group : *groups) {
      if (group.lane >= 0 && group.lane < 64) index.usedLaneMask_ |= std::uint64_t{1} << group.lane;
    }
  }
  index.scope = timeline.scope() ? &*timeline.scope() : nullptr;
  return index;
}

void LaneIndex::sortAndFill(std::vector<LaneEntry>& entries) {
  // Entries with equal starts keep the timeline's order, so a search from the back meets the later
  // one first.
  std::stable_sort(entries.begin(), entries.end(), [](const LaneEntry& a, const LaneEntry& b) { return a.start < b.start; });
  double running = -std::numeric_limits<double>::infinity();
  for (LaneEntry& entry : entries) {
    // Ends 10, 4 and 12 give maxEnd 10, 10 and 12. As the values never fall, a backward walk can
    // stop at the first one that does not reach past the beat.
    running = jsmath::max(running, entry.end);
    entry.maxEnd = running;
  }
}

bool LaneIndex::passesTrackTest(const ClipTimeline& clip) const {
  // Without a selection every clip passes; a selection that is present but empty lets none
  // through.
  if (scope == nullptr || !scope->selectedMixTrackKeys) return true;
  return contains(*scope->selectedMixTrackKeys, clip.mixData().key);
}

bool LaneIndex::passesEffectTest(const ClipTimeline& clip) const {
  if (scope == nullptr || !scope->selectedMixTrackKeys) return true;
  // The two processing switches count only when tracks are selected.
  return passesTrackTest(clip) && scope->includeTrackProcessing && scope->includeTrackEffectBlocks;
}

bool LaneIndex::entryCovers(const LaneEntry& entry, double beat) const {
  if (scope != nullptr) {
    const auto range = scope->selectedTimelineRenderRanges.find(entry.clip->mixData().key);
    if (range != scope->selectedTimelineRenderRanges.end()) {
      const host::BeatRange& beats = range->second;
      // A finite range that is not empty replaces the clip's own span, even where the two do not
      // overlap. Any other range is ignored and the span decides. Both exclude their end beat.
      if (std::isfinite(beats.startBeat) && std::isfinite(beats.endBeat) && beats.startBeat < beats.endBeat) {
        return beat >= beats.startBeat && beat < beats.endBeat;
      }
    }
  }
  return beat >= entry.start && beat < entry.end;
}

const LaneEntry* LaneIndex::findCovering(const std::vector<LaneEntry>& entries, std::int32_t lane, double beat,
                                         bool binarySearch) const {
  const bool ranges = scope != nullptr && !scope->selectedTimelineRenderRanges.empty();
  std::ptrdiff_t from = static_cast<std::ptrdiff_t>(entries.size()) - 1;
  if (binarySearch) from = lastStartingBy(entries, beat);
  for (std::ptrdiff_t i = from; i >= 0; --i) {
    const LaneEntry& entry = entries[static_cast<std::size_t>(i)];
    // maxEnd describes the entries' own spans, so it can end the walk only when no render range
    // may replace a span.
    if (!ranges && entry.maxEnd <= beat) break;
    // The main list mixes all lanes, hence the lane test for each entry.
    if (entry.clip->lane == lane && passesTrackTest(*entry.clip) && entryCovers(entry, beat)) return &entry;
  }
  return nullptr;
}

std::array<std::int16_t, 64> LaneIndex::groupsByLane(const std::vector<LaneGroup>& groups) {
  std::array<std::int16_t, 64> byLane = noGroups();
  // The first group of a lane, as a search from the front finds it.
  for (std::size_t i = groups.size(); i-- > 0;) {
    const std::int32_t lane = groups[i].lane;
    if (lane >= 0 && lane < 64 && i <= 32767) byLane[static_cast<std::size_t>(lane)] = static_cast<std::int16_t>(i);
  }
  return byLane;
}

const std::vector<LaneEntry>* LaneIndex::groupOfLane(const std::vector<LaneGroup>& groups,
                                                     const std::array<std::int16_t, 64>& byLane, std::int32_t lane) {
  // Lanes outside the table, and lists too long for 16-bit positions, are searched group by group
  // instead.
  if (lane < 0 || lane >= 64 || groups.size() > 32768) return findGroup(groups, lane);
  const std::int16_t position = byLane[static_cast<std::size_t>(lane)];
  if (position < 0 || static_cast<std::size_t>(position) >= groups.size()) return nullptr;
  return &groups[static_cast<std::size_t>(position)].entries;
}

bool LaneIndex::mayHoldMainEntry(std::int32_t lane) const {
  // For lanes outside the mask this says only that some main clip sits on one of them;
  // findCovering still checks which lane.
  if (lane < 0 || lane >= 64) return mainLanesBeyondMask_;
  return ((mainLaneMask_ >> lane) & 1) != 0;
}

LanePlay LaneIndex::playAt(std::int32_t lane, double beat, ScratchAudio audio) const {
  LanePlay answer;
  playInto(lane, beat, audio, answer);
  return answer;
}

void LaneIndex::playInto(std::int32_t lane, double beat, ScratchAudio audio, LanePlay& answer) const {
  // The caller may pass the answer of an earlier look-up, and the returns below leave these values
  // as the result for an empty lane.
  answer.clip = nullptr;
  answer.play.reset();
  answer.time = 0.0;
  answer.fromEffect = false;
  if (lane >= 0 && lane < 64 && ((usedLaneMask_ >> lane) & 1) == 0) return;
  // Covering is tested at the exact beat, but the play data is that of the whole beat: at 12.7 a
  // clip that starts at 8 is asked for its beat 4.
  const double whole = std::floor(beat);
  const bool ranges = scope != nullptr && !scope->selectedTimelineRenderRanges.empty();
  // A render range can cover beats before a clip's own start, so with ranges the main list is
  // searched from its very end.
  const LaneEntry* found = mayHoldMainEntry(lane) ? findCovering(mainEntries, lane, beat, !ranges) : nullptr;
  if (found == nullptr) {
    if (const std::vector<LaneEntry>* group = groupOfLane(sampleLanes, sampleGroupOfLane_, lane)) {
      found = findCovering(*group, lane, beat, true);
    }
  }
  if (found != nullptr) {
    const ClipTimeline& clip = *found->clip;
    answer.clip = &clip;
    answer.play = clip.getBeat(whole - clip.startBeat, false, audio);
    answer.time = playTime(answer.play);
    // Only a play with duration 0 goes on to the effects. If no effect overlaps the beat, that
    // silent play stays as the answer.
    if (!answer.play || answer.play->duration != 0) return;
  }
  const std::vector<LaneEntry>* effects = groupOfLane(effectLanes, effectGroupOfLane_, lane);
  if (effects == nullptr) return;
  // An effect that touches any part of the whole beat counts, less a small margin at both edges.
  // For beat 12, an effect from 12.5 to 14 matches, while one ending at 12 or starting at 13 does
  // not.
  const double last = whole + 1 - 0.000001;
  const double first = whole + 0.000001;
  for (std::ptrdiff_t i = lastStartingBy(*effects, last); i >= 0; --i) {
    const LaneEntry& entry = (*effects)[static_cast<std::size_t>(i)];
    if (!(first < entry.maxEnd)) break;
    if (!passesEffectTest(*entry.clip) || !(entry.end > first) || !(entry.start < last)) continue;
    const ClipTimeline& clip = *entry.clip;
    std::optional<BeatPlayData> play = clip.getBeat(whole - clip.startBeat, false, audio);
    // Where the clip itself has nothing to play, the effect gets the clip's last audible beat to
    // work on.
    if (!play || !(play->duration > 0)) play = clip.getBeat(clip.audibleLength() - 1, false, audio);
    answer.clip = &clip;
    // The time is read before the play is moved into the answer.
    answer.time = playTime(play);
    answer.play = std::move(play);
    answer.fromEffect = true;
    // The walk goes backwards, so of several overlapping effects the one that starts last wins.
    return;
  }
}

// Unlike playInto, this collects every effect that acts at the exact beat, those that start last
// first within each lane. A null clip asks about all lanes. Only the effects' own spans count
// here, not the render ranges.
std::vector<const EffectEntry*> LaneIndex::effectsAt(double beat, const ClipTimeline* clip) const {
  std::vector<const EffectEntry*> result;
  if (clip != nullptr && !passesEffectTest(*clip)) return result;
  for (const LaneGroup& group : effectLanes) {
    if (clip != nullptr && group.lane != clip->lane) continue;
    for (std::ptrdiff_t i = lastStartingBy(group.entries, beat); i >= 0; --i) {
      const LaneEntry& entry = group.entries[static_cast<std::size_t>(i)];
      if (!(beat + 0.000001 < entry.maxEnd)) break;
      if (clip != nullptr && entry.clip != clip) continue;
      if (!passesEffectTest(*entry.clip) || !(beat < entry.end - 0.000001)) continue;
      if (std::find(result.begin(), result.end(), entry.effect) == result.end()) result.push_back(entry.effect);
    }
  }
  return result;
}

}  // namespace tessaro::audio_engine::timeline::runtime
