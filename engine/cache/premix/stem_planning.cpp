/*
 * Turns the need for stems into requests for whole segments to separate. Two paths meet in
 * planSegments: planWindow walks the planned beats and planBeatStems reads the level controls of
 * the clips playing there, while planExportReads walks the reads of each lane and hands them to
 * planSpan. planSegments drops ranges already requested or available, chooses the fast separation
 * where it is allowed and trims the range to the source. The StemsPlanState passed through is how
 * a later call learns what an earlier one asked for, so the order of calls shapes the requests.
 */
#include "engine/cache/premix/stem_planning.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include "engine/cache/premix/stem_channel.h"
#include "engine/core/math/checked_conversions.h"

namespace tessaro::audio_engine::render {
namespace {

using timeline::ScratchAudio;
using timeline::runtime::ClipTimeline;

constexpr std::int64_t kSegment = kStemSegmentFrames;

std::int64_t framesAt(double seconds, double rate) { return core::saturatingCast<std::int64_t>(std::floor(seconds * rate)); }

// The separation a stem channel comes from; none for a channel that is never planned.
std::optional<std::int32_t> stemTypeOf(std::int32_t channel) {
  // One separation serves channels 1 to 4, so segments requested for one of them cover the other
  // three as well.
  if (channel >= 1 && channel <= 4) return stemsType;
  if (channel == 9) return mdxVocalsType;
  if (channel == 10) return mdxInstrumentalType;
  return std::nullopt;
}

// A clip of unknown (not finite) or zero length counts as 0 frames; planSegments then finds no
// segments left in the source and gives no request.
std::int64_t sourceFramesOf(const ClipTimeline& clip, double rate) {
  const double duration = clip.audioDuration();
  return std::isfinite(duration) && duration != 0 ? framesAt(duration, rate) : 0;
}

// The stem volume controls, each read with -1 (not set) as default.
constexpr std::int32_t kVocals = 1009, kMelody = 1010, kBass = 1011, kDrums = 1012, kVocalsHq = 1016,
                       kInstrumentalHq = 1017;

}  // namespace

// A stem type's number doubles as its model number, except for the vocals type. The option changes
// only the model: the request still carries the vocals type.
std::int32_t stemModel(std::int32_t stemType, const StemPlanOptions& options) {
  if (stemType == mdxVocalsType) return options.vocalsThroughInstrumental ? 3 : 2;
  return stemType;
}

double secondsPerBeat(const ClipTimeline& clip) { return 60.0 / clip.bpm(); }

// Sums the stretch from the earliest to the latest played time, plus margin, and the stretch
// before it. If the first beat is at 5 s and play ends at 10 s, start is 4.75 and the result 5.5 +
// 4.75 = 10.25 s, frame 452025 at 44100 Hz. If the first beat is at 0, start is -0.25 and the
// result 10.5 s, as only the second term clamps start to 0. A clip without beats gives the cap.
std::int64_t usedEndFrame(const ClipTimeline& clip, std::int64_t cap, double sampleRate) {
  const std::int32_t count = clip.beatCount();
  if (count <= 0) return cap;
  const auto beatAt = [&](std::int32_t x) { return clip.getBeat(static_cast<double>(x), false, ScratchAudio::clip); };
  const auto first = beatAt(0);
  double start = std::max(first ? first->time : 0.0, 0.0) - 0.25;
  const auto last = beatAt(count - 1);
  double end = (last ? last->time : 0.0) + secondsPerBeat(clip);
  // Beats need not play the source in order, so the last beat may not be the one that reaches
  // furthest; every beat is looked at. Beats of no duration or with a negative source beat don't
  // move the bounds.
  for (std::int32_t x = 0; x <= count; ++x) {
    const auto beat = beatAt(x);
    if (!beat || beat->duration == 0 || beat->sourceBeat < 0) continue;
    end = std::max(end, beat->time + beat->duration);
    start = std::min(start, beat->time);
  }
  const std::int64_t used = framesAt(std::max(end - start + 0.25, 0.0) + std::max(start, 0.0), sampleRate);
  return std::min(used, cap);
}

// A source without a clip keeps 0 for both its frames and its used end.
SourceStemFacts sourceStemFacts(const schedule::ExportSchedule& schedule, std::size_t sourceIndex) {
  if (sourceIndex >= schedule.clipSources.size()) {
    throw std::out_of_range("no clip source " + std::to_string(sourceIndex));
  }
  const schedule::ClipSource& source = schedule.clipSources[sourceIndex];
  SourceStemFacts facts;
  facts.key = source.audioKey;
  facts.sampleRate = source.sampleRate;
  if (source.clip != nullptr) {
    facts.sourceFrames = sourceFramesOf(*source.clip, source.sampleRate);
    facts.usedEnd = usedEndFrame(*source.clip, facts.sourceFrames, source.sampleRate);
  }
  // Looks at every source with the same audio key, since requested segments are tracked by key:
  // one typed jingle rules out the fast separation for all the sources that share its audio.
  facts.fullQuality = std::any_of(schedule.clipSources.begin(), schedule.clipSources.end(),
                                  [&](const schedule::ClipSource& other) {
                                    return other.audioKey == source.audioKey && other.typedJingle;
                                  });
  return facts;
}

// Rounds the start down and the length up to whole segments. From frame 400000 to a span end of
// 700000 the start becomes 308700, and the 391300 frames from there take two segments, 617400.
// endFrame only decides whether there is anything to cover; it never lengthens the result.
SegmentCover segmentCover(std::int64_t firstFrame, std::int64_t endFrame, std::int64_t spanEnd) {
  const std::int64_t aligned = firstFrame / kSegment * kSegment;
  const std::int64_t reach = std::max(firstFrame, spanEnd);
  if (endFrame - aligned > 0 || (firstFrame < spanEnd && aligned < reach)) {
    return {aligned, std::max<std::int64_t>((reach - aligned + kSegment - 1) / kSegment, 1) * kSegment};
  }
  return {aligned, 0};
}

// Expects a range that starts on a segment boundary and is whole segments long, as both callers
// build it. The segments it settles on are marked as requested before it returns, so the caller
// must pass on the range it gets or they stay marked without a request.
std::optional<SegmentRange> planSegments(StemsPlanState& state, const StemAvailability& availability,
                                         const std::string& key, std::int32_t& stemType, bool fastAllowed,
                                         SegmentCover range, std::int64_t endFrame, std::int64_t sourceFrames,
                                         std::int64_t spanEnd) {
  std::int64_t count = range.length / kSegment;
  if (count <= 0) return std::nullopt;
  std::int64_t g = range.firstFrame / kSegment;
  if (allRequested(state, key, stemType, g, count)) return std::nullopt;
  // With two segments wanted and the first already requested, only the second is left to plan.
  if (count > 1 && allRequested(state, key, stemType, g, count - 1)) {
    --count;
    ++g;
  }
  // A single segment missing in the normal separation moves the whole range to the fast one, so
  // one request never mixes types. The checks and marks below then use the fast type.
  if (stemType == stemsType && fastAllowed) {
    for (std::int64_t s = g; s < g + count; ++s) {
      if (!availability(key, stemsType, s)) {
        stemType = stemsFastType;  // the fast separation serves the whole request
        break;
      }
    }
  }
  bool allAvailable = true;
  for (std::int64_t s = g; s < g + count; ++s) {
    if (!availability(key, stemType, s)) {
      allAvailable = false;
      break;
    }
  }
  // Marking available segments lets later calls stop at the first check instead of asking for
  // their availability again.
  if (allAvailable) {
    markRequested(state, key, stemType, g, count);
    return std::nullopt;
  }
  const std::int64_t cover = segmentCover(g * kSegment, endFrame, spanEnd).length;
  if (cover == 0) return std::nullopt;
  // Segments left in the source from g, the last one counted whole. A source of 1000000 frames has
  // four; from segment 3 a wish for two is cut to one, and its 308700 frames from 926100 reach
  // past the source's end. At or below zero, g lies behind the source.
  std::int64_t m = (sourceFrames + kSegment - 1) / kSegment - g;
  m = std::min(m, std::max(count, cover / kSegment));
  if (m <= 0) return std::nullopt;
  markRequested(state, key, stemType, g, m);
  return SegmentRange{g * kSegment, m * kSegment, stemType};
}

std::optional<StemRequest> planSpan(const SourceStemFacts& facts, const StemReadSpan& span,
                                    const StemPlanOptions& options, const StemAvailability& availability,
                                    StemsPlanState& state) {
  const auto type = stemTypeOf(span.channel);
  if (!type) return std::nullopt;
  std::int32_t stemType = *type;
  // Shared with planBeatStems, which keeps this type for the key when both high-quality controls
  // are up.
  if (stemType != stemsType) state.stemTypeByKey[facts.key] = stemType;
  const std::int64_t d = std::max<std::int64_t>(span.firstFrame, 0);
  const std::int64_t e = span.frames <= 0 ? d : d + span.frames;
  const std::int64_t f = std::max(d, e);
  const std::int64_t g = d / kSegment * kSegment;
  std::int64_t h = 0;
  if (facts.usedEnd - g > 0 || (d < e && g < f)) {
    // At least one segment, two when the source is used more than one segment past g, and always
    // the whole span.
    const std::int64_t least = facts.usedEnd - g <= kSegment ? 1 : 2;
    // With g at 308700 and a used end of 700000, 391300 frames remain, so even a short span asks
    // for two segments.
    h = std::max(least, std::max<std::int64_t>((f - g + kSegment - 1) / kSegment, 1)) * kSegment;
  }
  const bool fast = stemType == stemsType && !options.noFast && !options.noFastEither && !facts.fullQuality;
  const auto planned =
      planSegments(state, availability, facts.key, stemType, fast, {g, h}, facts.usedEnd, facts.sourceFrames, e);
  if (!planned) return std::nullopt;
  // Type and model come from the plan, not from the channel, because planSegments may have
  // switched to the fast separation.
  return StemRequest{facts.key,         planned->stemType, stemModel(planned->stemType, options),
                     planned->firstFrame, planned->frames, facts.sourceFrames,
                     1,                 core::saturatingCast<std::int32_t>(std::floor(span.beat)),
                     facts.sampleRate};
}

std::vector<StemRequest> planExportReads(const schedule::ExportSchedule& schedule, const StemPlanOptions& options,
                                         const StemAvailability& availability, StemsPlanState& state) {
  // The order decides which channel's request comes first. Channels 2, 3, 4 and 1 share one type,
  // so once one of them has its segments requested, the check below normally skips the rest.
  constexpr std::array<std::int32_t, 6> kChannelOrder{2, 3, 4, 9, 1, 10};
  std::vector<StemRequest> requests;
  for (const schedule::ConversationPlan& lane : schedule.conversations) {
    const SourceStemFacts facts = sourceStemFacts(schedule, lane.clipSource);
    const std::int64_t lastSegment = (facts.sourceFrames - 1) / kSegment;
    const auto planRead = [&](const schedule::SourceRead& read) {
      if (read.fullMix || read.count <= 0) return;
      for (const std::int32_t channel : kChannelOrder) {
        if (std::find(read.stems.begin(), read.stems.end(), channel) == read.stems.end()) continue;
        const std::int64_t first = std::max<std::int64_t>(read.first, 0) / kSegment;
        // The sum is taken in 64 bits so that a read near the 32-bit limit can't overflow. The
        // last segment is capped at the source's end, and a read that starts in a later segment
        // leaves first above last and is skipped.
        const std::int64_t last = std::min<std::int64_t>((static_cast<std::int64_t>(read.first) + read.count - 1) / kSegment,
                                                         lastSegment);
        if (first > last) continue;
        const std::int32_t type = channel == 9 ? mdxVocalsType : channel == 10 ? mdxInstrumentalType : stemsType;
        bool allDone = true;
        for (std::int64_t s = first; s <= last && allDone; ++s) allDone = isRequested(state, facts.key, type, s);
        if (allDone) continue;
        if (auto request = planSpan(facts, {channel, read.first, read.count, read.startBeat}, options, availability,
                                    state)) {
          requests.push_back(std::move(*request));
        }
      }
    };
    for (const schedule::StretchRequest& item : lane.requests) {
      planRead(item.read);
      if (item.jump) planRead(item.jump->read);
      if (item.leadIn) planRead(*item.leadIn);
    }
  }
  return requests;
}

StemClipSources::StemClipSources(const schedule::ExportSchedule& schedule) {
  for (const schedule::ClipSource& source : schedule.clipSources) {
    // Keeps the first source listed for a clip. The stored pointers lead into the schedule's own
    // list, which must not be changed while this object is in use.
    if (source.clip != nullptr) sourceOf_.emplace(source.clip, &source);
    if (source.typedJingle) fullQuality_.insert(source.audioKey);
  }
}

const schedule::ClipSource* StemClipSources::sourceOf(const ClipTimeline* clip) const {
  const auto found = sourceOf_.find(clip);
  return found == sourceOf_.end() ? nullptr : found->second;
}

std::int64_t StemClipSources::usedEnd(const ClipTimeline& clip, std::int64_t cap, double sampleRate) const {
  // Filed under the clip alone: the cap and rate of the first call hold for all later ones, so
  // callers must pass the same values for a clip each time. The const method writes to the map, so
  // threads sharing one object need a lock.
  const auto [entry, made] = usedEnds_.try_emplace(&clip, 0);
  if (made) entry->second = usedEndFrame(clip, cap, sampleRate);
  return entry->second;
}

void planBeatStems(const schedule::BeatPlan& record, const schedule::ControlSource& controls,
                   const StemClipSources& sources, const StemPlanOptions& options, const StemAvailability& availability,
                   StemsPlanState& state, std::vector<StemRequest>& requests) {
  for (std::size_t slot = 0; slot < schedule::kClipLanes; ++slot) {
    const ClipTimeline* clip = record.laneClips[slot];
    if (clip == nullptr) continue;
    const auto play = clip->getBeat(record.beat - clip->startBeat, false, ScratchAudio::clip);
    if (!play || !(play->duration > 0)) continue;
    const auto lane = static_cast<std::int32_t>(slot);
    const auto level = [&](std::int32_t control) { return controls.value(lane, record.beat, control, -1.0, clip); };
    const double vocals = level(kVocals), drums = level(kDrums), bass = level(kBass), melody = level(kMelody);
    const double vocalsHq = level(kVocalsHq), instrumentalHq = level(kInstrumentalHq);
    // Levels that add up to exactly 4, as four stems at 1 do, ask for no separation. Unset
    // controls count as -1: vocals at 1 with the others unset gives -2, and stems are wanted.
    const bool fourWanted = vocals + drums + bass + melody != 4 && (vocals > 0 || drums > 0 || bass > 0 || melody > 0);
    const bool highQuality = vocalsHq > 0 || instrumentalHq > 0;
    if (!fourWanted && !highQuality && !options.everyClip) continue;
    const schedule::ClipSource* source = sources.sourceOf(clip);
    if (source == nullptr) continue;
    const std::string& key = source->audioKey;
    // The source's frames, and so its stem segments, count at the rate it is decoded at.
    const double rate = source->sampleRate;
    const std::int64_t sourceFrames = sourceFramesOf(*clip, rate);
    // Starts 0.2 s ahead of the beat, so a beat just past a boundary still gets the segment before
    // it: at 7.1 s the start falls near frame 304290, in segment 0.
    std::int64_t start = framesAt(play->time, rate) - framesAt(0.2, rate);
    if (start < 1) start = 0;
    start = start / kSegment * kSegment;
    const std::int64_t used = sources.usedEnd(*clip, sourceFrames, rate);
    if (used - start < 1) continue;
    // Asks for the following segment too while the clip still uses audio beyond this one, so it is
    // requested ahead of the beats that play it.
    const std::int64_t length = used - start <= kSegment ? kSegment : 2 * kSegment;
    std::int32_t stemType = stemsType;
    bool fast = false;
    if (highQuality) {
      // High quality takes the place of the four stems for this beat. A single raised control sets
      // the key's type; with both raised the type already stored stays, or vocals if there was
      // none.
      auto [entry, made] = state.stemTypeByKey.emplace(key, mdxVocalsType);
      if (instrumentalHq > 0 && !(vocalsHq > 0)) entry->second = mdxInstrumentalType;
      if (vocalsHq > 0 && !(instrumentalHq > 0)) entry->second = mdxVocalsType;
      stemType = entry->second;
    } else {
      fast = !options.noFast && !options.noFastEither && !sources.fullQuality(key);
    }
    // A span end of 0 means no read has to be covered, so the length worked out above and the
    // source's end set the size.
    if (const auto planned =
            planSegments(state, availability, key, stemType, fast, {start, length}, used, sourceFrames, 0)) {
      requests.push_back({key, planned->stemType, stemModel(planned->stemType, options), planned->firstFrame,
                          planned->frames, sourceFrames, 1, record.beat, rate});
    }
  }
}

// Needs the schedule's beats in ascending order for the binary search. From beat 64 with a window
// of 16 it plans beats 64 to 79; a window of 0 plans none. One StemClipSources serves the whole
// window, so each clip's beats are walked at most once for its used end.
std::vector<StemRequest> planWindow(const schedule::ExportSchedule& schedule, const schedule::ControlSource& controls,
                                    std::int32_t firstBeat, const StemPlanOptions& options,
                                    const StemAvailability& availability, StemsPlanState& state) {
  const StemClipSources sources(schedule);
  std::vector<StemRequest> requests;
  const auto firstRecord = std::lower_bound(schedule.beats.begin(), schedule.beats.end(), firstBeat,
                                            [](const schedule::BeatPlan& plan, std::int32_t beat) { return plan.beat < beat; });
  const std::int64_t windowEnd = static_cast<std::int64_t>(firstBeat) + options.window;
  for (auto record = firstRecord; record != schedule.beats.end() && record->beat < windowEnd; ++record) {
    planBeatStems(*record, controls, sources, options, availability, state, requests);
  }
  return requests;
}

}  // namespace tessaro::audio_engine::render
