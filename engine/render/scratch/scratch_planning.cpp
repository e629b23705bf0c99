/*
 * Turns a schedule entry into a self-contained ScratchJob. planScratch looks up the entry, its
 * clip source and its remap and fills a ScratchRequest; buildScratchJob turns that into beats,
 * reads and the sample beat, asking the controls for stem levels through a callback. A job that
 * lacks something on the way comes back with planned false, while a bad index throws.
 * scratchStemReads then lists the stem ranges of a finished job, so they can be fetched before it
 * is rendered.
 */
#include "engine/render/scratch/scratch_planning.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/timeline/effects/beat_remap.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/effects/effect_entry.h"

namespace tessaro::audio_engine::render {
namespace {

// The message names the list, the index and the size, such as "scratch entry 5 of 3"; buildScratch
// puts it in its diagnostic.
template <typename Container>
const typename Container::value_type& at(const Container& items, std::size_t index, const char* what) {
  if (index >= items.size()) {
    throw std::out_of_range(std::string(what) + " " + std::to_string(index) + " of " + std::to_string(items.size()));
  }
  return items[index];
}

// The span of source seconds [start, end), with the stem blend the controls give between the
// control beats beatA and beatB.
ScratchRead scratchRead(const ScratchRequest& request, const StemControl& stemControl, double start, double end,
                        double beatA, double beatB) {
  ScratchRead read{start, end, std::nullopt};
  // Without a finite beat there is no place to ask the controls, so the read stays plain.
  if (!std::isfinite(beatA) || !std::isfinite(beatB)) return read;
  // Both levels are taken 0.001 beat inside the span. For beats 8 to 9 with offset 0 that is 8.001
  // and 8.999, so a control change exactly on beat 9 counts for the next beat and does not ramp
  // this one.
  const scratch::StemLevels atEnd = stemControlsAt(stemControl, request.clipChannel, beatB + request.recordOffset - 0.001);
  const scratch::StemLevels atStart =
      stemControlsAt(stemControl, request.clipChannel, beatA + request.recordOffset + 0.001);
  read.stems = scratch::stemLevelChanges(atStart, atEnd, request.hasStems);
  return read;
}

}  // namespace

// The ids do not follow the field order: bass reads 1011 and melody 1010.
scratch::StemLevels stemControlsAt(const StemControl& stemControl, std::int32_t channel, double beat) {
  scratch::StemLevels levels;
  levels.vocals = stemControl(channel, beat, 1009);
  levels.drums = stemControl(channel, beat, 1012);
  levels.bass = stemControl(channel, beat, 1011);
  levels.melody = stemControl(channel, beat, 1010);
  levels.vocalsHq = stemControl(channel, beat, 1016);
  levels.instrumentalHq = stemControl(channel, beat, 1017);
  levels.stemsOn = stemControl(channel, beat, 1008);
  return levels;
}

ScratchJob buildScratchJob(const ScratchRequest& request, const StemControl& stemControl) {
  ScratchJob job;
  job.sourceKey = request.sourceKey;
  job.channel = request.channel;
  job.sampleRate = request.sampleRate;
  job.professional = request.scratchProfile == "professional" ? 1 : 0;
  // Zero, negative and non-finite durations leave the field unset, which downstream code takes as
  // a factor of 1.
  if (std::isfinite(request.scratchDurationBeats) && request.scratchDurationBeats > 0) {
    job.durationBeats = request.scratchDurationBeats;
  }
  job.tempoFromMix = job.professional == 1 || job.durationBeats.has_value();
  job.dna = request.dna;
  job.easing = request.easing;
  job.msPerUnit = request.msPerUnit;
  // The negated test also turns away a NaN bound. Such a job still carries its key, channel and
  // pattern settings, so reports can name it.
  if (!request.interval || !(request.interval->second > request.interval->first + 1e-6)) return job;

  const timeline::runtime::BeatSpan span{request.interval->first, request.interval->second};
  const std::vector<timeline::runtime::ScratchSegment> segments =
      request.timeline.segments(span.start, span.end, job.tempoFromMix);
  double longest = -std::numeric_limits<double>::infinity();
  // std::fmax skips a NaN end as long as another one is a number.
  for (const timeline::runtime::ScratchSegment& s : segments) longest = std::fmax(longest, s.scratchEnd);
  if (segments.empty() || !(longest > 0)) return job;
  for (const timeline::runtime::ScratchSegment& s : segments) {
    // Filled by position, so the order must match the fields of ScratchBeat; nearly all are
    // doubles, and a swap would compile.
    job.beats.push_back({s.beat, s.mixBeat, s.noSource, s.sourceStart, s.sourceEnd, s.sourceFrom, s.sourceTo,
                         s.scratchStart, s.scratchEnd, s.scratchFrom, s.scratchTo});
    // A silent beat gets an empty read as a placeholder, since beats and beatReads are paired by
    // index.
    job.beatReads.push_back(s.noSource ? ScratchRead{0, 0, std::nullopt}
                                       : scratchRead(request, stemControl, s.sourceStart, s.sourceEnd, s.mixBeat,
                                                     s.mixBeat + 1));
  }
  const std::optional<timeline::runtime::ScratchSourcePoint> sampleBeat =
      request.timeline.sourcePoint(span, request.flipped, job.tempoFromMix);
  // The beats are already filled in here, so readers must go by planned and not by whether beats
  // is empty.
  if (!sampleBeat) return job;
  job.sampleBeatSeconds = sampleBeat->play.duration;
  const double position = sampleBeat->play.time;
  // Moves the sample's beat onto the mix: beat 4 of a clip with startBeat 32 and startOffset 2 is
  // mix beat 34. The controls are asked at that beat.
  const double beat = sampleBeat->beat + request.timeline.startBeat - request.timeline.startOffset;
  job.sample = scratchRead(request, stemControl, position, position + job.sampleBeatSeconds, beat, beat + 1);
  // Set last, once the beats and the sample are both there.
  job.planned = true;
  return job;
}

ScratchJob planScratch(const schedule::ExportSchedule& schedule, std::size_t index,
                       const schedule::ControlSource& controls) {
  const schedule::ScratchUse& use = at(schedule.scratches, index, "scratch entry");
  const schedule::ClipSource& source = at(schedule.clipSources, use.clipSource, "clip source");
  // An entry without an effect has no remap; that gives an unplanned job, not an exception.
  const timeline::runtime::BeatRemap* remap =
      use.effectEntry != nullptr ? &at(use.effectEntry->remaps, use.remapIndex, "scratch remap") : nullptr;
  ScratchRequest request;
  request.sourceKey = source.audioKey;
  request.sampleRate = source.sampleRate;
  request.channel = use.channel;
  // The empty callback is never called, because the request has no interval yet and
  // buildScratchJob returns before its first read.
  if (remap == nullptr || !remap->scratch || source.clip == nullptr) return buildScratchJob(request, StemControl());

  const timeline::runtime::ScratchParams& definition = *remap->scratch;
  const timeline::runtime::ClipTimeline& clip = *source.clip;
  request.flipped = definition.flipped;
  request.easing = definition.easing;
  request.msPerUnit = definition.msPerUnit;
  request.scratchProfile = definition.scratchProfile;
  request.scratchDurationBeats = definition.scratchDurationBeats;
  request.dna = definition.pattern;
  if (const std::optional<timeline::runtime::BeatSpan> span = use.effectEntry->scratchSpan(*remap)) {
    request.interval = std::pair{span->start, span->end};
  }
  request.timeline = timeline::runtime::ScratchTimeline::of(clip);
  // Stem levels come from the clip's own lane, while the rendered block goes to use.channel.
  request.clipChannel = clip.lane;
  const double offset = clip.mixData().offBeatOffset;
  request.recordOffset = std::isfinite(offset) ? offset : 0.0;
  request.hasStems = source.typedJingle;
  // Capturing by reference is enough: the callback is used only during this call, and the job
  // keeps the resulting levels, not the callback.
  return buildScratchJob(request, [&controls, &clip](std::int32_t channel, double beat, std::int32_t control) {
    return controls.value(channel, beat, control, -1.0, &clip);
  });
}

// Must pick the same reads as renderScratchJob, silent beats left out, and the same frame ranges
// as ScratchReader, or a blend could miss its stems and fall back to the plain source. Ranges that
// overlap or repeat are not merged.
std::vector<StemRead> scratchStemReads(const ScratchJob& job) {
  std::vector<StemRead> reads;
  if (!job.planned) return reads;
  const auto add = [&](const ScratchRead& read) {
    if (!read.stems) return;
    const auto [first, frames] = scratch::frameRange(read.startSeconds, read.endSeconds, job.sampleRate);
    for (const StemGain& gain : *read.stems) {
      // Stem 0 is the plain source and no stem segment, so it is not listed.
      if (gain.stem != 0) reads.push_back({job.sourceKey, gain.stem, first, frames});
    }
  };
  for (std::size_t i = 0; i < job.beats.size() && i < job.beatReads.size(); ++i) {
    if (!job.beats[i].silent) add(job.beatReads[i]);
  }
  add(job.sample);
  return reads;
}

}  // namespace tessaro::audio_engine::render
