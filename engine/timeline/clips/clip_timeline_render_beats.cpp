// Sample plans (which source beats a quantized sample clip plays in each mix beat, and at which
// tempo factor), render beats (what plays on each beat of a clip), and the table between clip
// beats and render beats that lets effect positions follow moved beats.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/clips/clip_timeline_caches.h"
#include "engine/timeline/mix/mix_limits.h"
#include "engine/timeline/mix/mix_timeline.h"
#include "engine/timeline/beats/tempo_factor.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

// Marks a table slot that nothing has filled yet; NaN compares unequal even to itself, so slots
// are tested with std::isnan.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The clips whose render beats this thread is building: a remap that asks for them meanwhile gets
// none. Per thread, so that the mark never touches a finalised clip.
thread_local std::vector<const ClipTimeline*> renderBeatsInProgress;

double clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

// Missing step counts become 1, and a duration of zero or less marks the beat as skipped. play is
// moved only at the end, after the fields have been read from it.
RenderBeat renderBeatOf(double clipBeat, std::optional<BeatPlayData> play) {
  RenderBeat beat;
  beat.clipBeat = clipBeat;
  if (play) {
    beat.time = play->time;
    beat.duration = play->duration;
    beat.sourceBeat = play->sourceBeat;
    beat.hasPlay = true;
    if (play->stepBeat) {
      beat.stepBeat = *play->stepBeat;
      beat.hasStepBeat = true;
    }
    beat.stepBeats = play->stepBeats.value_or(1);
    beat.stepsPerBeat = play->stepsPerBeat.value_or(1);
    beat.skip = play->duration <= 0;
  }
  beat.play = std::move(play);
  return beat;
}

// The slope from the nearest earlier filled slot that gives a finite positive one, else 1.
double slopeBefore(const std::vector<double>& slots, std::size_t last) {
  for (std::size_t earlier = last; earlier-- > 0;) {
    if (std::isnan(slots[earlier])) continue;
    const double slope = (slots[last] - slots[earlier]) / static_cast<double>(last - earlier);
    // A flat pair is passed over: for slots 0, 2, 2 the last two give 0, so the outer pair
    // decides, (2 - 0) / 2 = 1.
    if (std::isfinite(slope) && slope > 0) return slope;
  }
  return 1.0;
}

}  // namespace

// The pointer lives in the cache or in holder, so holder must be kept while the result is used. A
// cached plan is good for one startBeat only, because the tempo factors come from the mix beats
// under the clip. A frozen clip's cache is not written, and a null plan is cached too, hence the
// separate planValid flag.
const SamplePlan* ClipTimeline::currentPlan(std::shared_ptr<const SamplePlan>& holder) const {
  if (caches_->planValid && Caches::sameStart(caches_->planStart, startBeat)) return caches_->plan.get();
  holder = buildSamplePlan();
  if (!frozen()) {
    caches_->planValid = true;
    caches_->planStart = startBeat;
    caches_->plan = holder;
  }
  return holder.get();
}

std::shared_ptr<const SamplePlan> ClipTimeline::samplePlan() const {
  std::shared_ptr<const SamplePlan> holder;
  const SamplePlan* plan = currentPlan(holder);
  if (holder) return holder;
  return plan != nullptr ? caches_->plan : nullptr;
}

// Walks the source beats from the start offset and adds one entry per mix beat, so the plan's size
// is also the distance from startBeat. The result is null for a clip that is not a quantized
// sample; for one that is, the plan may be empty.
std::shared_ptr<const SamplePlan> ClipTimeline::buildSamplePlan() const {
  if (!isQuantizedSample()) return nullptr;
  const double first = startOffset();
  const double count = jsmath::max(beatCount() - 1 - first, 0);
  const double mapped = mixMapBeats();
  const std::int32_t override = jingle_->tempoMultiplierOverride;
  const bool factors = override != 0 && mix_->project().mixProjectVersion >= 2 && !(lane == 0 && mix_->isCanvasMode());
  const NonSyncRanges ranges = factors ? nonSyncRanges() : NonSyncRanges{};
  auto plan = std::make_shared<SamplePlan>();
  plan->reserve(core::saturatingCast<std::size_t>(jsmath::min(count, maxMixBeats)));
  double g = first;
  double previousLength = 0;
  double factor = 1;
  while (g < first + count && g >= first && std::isfinite(g) && g >= 0 && mapped > 0) {
    // Past its mapped beats the sample starts over: with 8 mapped beats, g = 9 reads beat 1. The
    // loop's test of mapped keeps the divisor above zero.
    const double wrapped = std::fmod(g, mapped);
    const std::optional<BeatPlayData> data = mixMapAt(wrapped);
    if (!data || !(data->duration > 0)) break;
    double length = data->duration;
    const double mixBeat = startBeat + static_cast<double>(plan->size());
    const double mixLength = mix_->secondsPerBeatAt(mixBeat);
    double v = 1;
    if (factors) {
      const bool inRange = std::any_of(ranges.begin(), ranges.end(), [&](const BeatSpan& range) {
        return range.start <= mixBeat && mixBeat < range.end;
      });
      if (!inRange && mixLength > 0) {
        // The factor is chosen at the first beat outside the ranges and again at a jump in beat
        // length: from 0.5 s to 0.75 s the ratio is 1.5 and it is chosen anew, from 0.5 s to 0.7 s
        // it is kept. Beats inside a range play at factor 1 and leave factor and previousLength as
        // they were.
        if (!(previousLength > 0) || jsmath::max(mixLength, previousLength) / jsmath::min(mixLength, previousLength) >= 1.5) {
          std::vector<double> lengths;
          for (int ahead = 0; ahead < 4; ++ahead) {
            const double next = mix_->secondsPerBeatAt(mixBeat + ahead);
            if (next > 0) lengths.push_back(next);
          }
          std::sort(lengths.begin(), lengths.end());
          // lengths is not empty, since ahead = 0 reads the same length that was just found
          // positive. Of four values the third smallest is taken: 0.5, 0.5, 0.6, 0.6 gives 0.6.
          const double median = lengths[lengths.size() / 2];
          double own = medianBeatSeconds();
          if (own == 0 || std::isnan(own)) own = length;
          factor = bestTempoFactor(60 / own, 60 / median, 25, override == 1 ? 1.0 : 0.7);
        }
        v = factor;
        previousLength = mixLength;
      }
    }
    double consumed = 1;
    double steps = 1;
    // Below 1, one mix beat takes in several source beats: 0.5 consumes two, and length is their
    // sum. Above 1, one source beat is spread over several mix beats: 2 turns a beat of 0.5 s into
    // two steps of 0.25 s.
    if (v > 0 && v < 1) {
      consumed = jsmath::max(1, jsmath::round(1 / v));
      length = 0;
      bool complete = true;
      for (double j = 0; j < consumed; ++j) {
        const std::optional<BeatPlayData> step = mixMapAt(std::fmod(g + j, mapped));
        if (!step || !(step->duration > 0)) {
          complete = false;
          break;
        }
        length += step->duration;
      }
      if (!complete) break;
    } else if (v > 1) {
      steps = jsmath::max(1, jsmath::round(v));
      length /= steps;
    }
    // A group that would run past the end is left out whole: with first = 0, count = 5 and
    // consumed = 2, the plan stops after source beat 3.
    if (g + consumed > first + count) break;
    for (double i = 0; i < steps; ++i) {
      plan->push_back({g, wrapped, data->time + i * length, length, data->sourceBeat, v,
                       core::saturatingCast<std::int32_t>(consumed), core::saturatingCast<std::int32_t>(steps)});
    }
    g += consumed;
  }
  return plan;
}

// The reference points into the cache or into holder, so holder must outlive its use. Building a
// list can lead back here through a remap; the nested call then gets an empty list instead of
// recursing without end.
const RenderBeats& ClipTimeline::currentRenderBeats(std::shared_ptr<const RenderBeats>& holder) const {
  if (caches_->renderValid && Caches::sameStart(caches_->renderStart, startBeat)) return *caches_->render;
  if (std::find(renderBeatsInProgress.begin(), renderBeatsInProgress.end(), this) != renderBeatsInProgress.end()) {
    mix_->report(key_ + ": its render beats were asked for while they were being built; none are used there");
    holder = std::make_shared<const RenderBeats>();
    return *holder;
  }
  renderBeatsInProgress.push_back(this);
  if (!frozen()) caches_->table.reset();
  try {
    holder = std::make_shared<const RenderBeats>(buildRenderBeats());
  } catch (...) {
    // If the mark stayed behind, later calls for this clip on this thread would get the empty
    // list.
    renderBeatsInProgress.pop_back();
    throw;
  }
  renderBeatsInProgress.pop_back();
  if (!frozen()) {
    caches_->renderValid = true;
    caches_->renderStart = startBeat;
    caches_->render = holder;
    caches_->table.reset();
  }
  return *holder;
}

std::shared_ptr<const RenderBeats> ClipTimeline::renderBeats() const {
  std::shared_ptr<const RenderBeats> holder;
  currentRenderBeats(holder);
  return holder ? holder : caches_->render;
}

// Lists what plays at steps of exactly one beat, starting before the clip by its start offset and
// lead-in: offset 2, no lead-in and end 8 give x = -2 to 8, 11 beats. settledRenderBeat relies on
// this even spacing to turn a position into an index.
RenderBeats ClipTimeline::buildRenderBeats() const {
  const double lead = leadIn();
  const double first = startOffset() + lead;
  double end = lengthInBeats();
  if (isQuantized()) end = jsmath::max(end, beatCount() - 1 - first);
  if (lead > 0) end += lead;
  if (endTransition != nullptr && endTransition->hasActiveRemaps()) {
    const double cue = cues.size() >= 2 && !std::isnan(cues[1].beat) ? cues[1].beat : 0.0;
    // Active remaps stretch the list to the transition's span, counted from the second cue: span
    // 8, cue 4 and first 0 give an end of at least 11.
    end = jsmath::max(end, endTransition->span() + cue - 1 - first);
  }
  if (first == 0 && end == 0) end = 1;
  RenderBeats beats;
  double x = -first;
  const double count = std::ceil(end + 1 - x);
  if (count > maxMixBeats) {
    mix_->report((isSample() ? "jingles/" : "mixData/") + key_ + " has more than " + std::to_string(maxMixBeats) +
                 " render beats; the engine renders its first " + std::to_string(maxMixBeats));
  }
  beats.reserve(core::saturatingCast<std::size_t>(jsmath::min(count, maxMixBeats)));
  // A NaN end leaves the list empty, and the size test is what stops an infinite one.
  for (; x < end + 1 && beats.size() < static_cast<std::size_t>(maxMixBeats); x += 1) {
    beats.push_back(renderBeatOf(x, getBeat(x, false, ScratchAudio::clip)));
  }
  return beats;
}

// Slot j receives the render beat at which clip beat j, counted from the start offset, is heard.
// Beats that name their step beat come first, then exact matches, then matches by source time; the
// later passes fill only empty slots, so their order sets the precedence. What is still empty is
// interpolated or extended.
BeatTable ClipTimeline::buildBeatTable(const RenderBeats& render) const {
  BeatTable table;
  if (!isSample() && !render.empty()) {
    bool identity = true;
    const RenderBeat* previous = nullptr;
    for (const RenderBeat& beat : render) {
      if (beat.skip) continue;
      const bool plainBeat = beat.hasPlay && !beat.hasStepBeat && beat.stepBeats == 1 && beat.stepsPerBeat == 1 &&
                             std::isfinite(beat.time) && std::isfinite(beat.duration) && beat.duration > 0;
      // Only the step from one beat to the next counts, so a clip that plays source beats 16, 17,
      // 18 passes. A skipped beat in the middle breaks the run of clip beats; at either end it
      // does no harm.
      const bool follows = previous == nullptr ||
                           (beat.clipBeat == previous->clipBeat + 1 && beat.sourceBeat == previous->sourceBeat + 1 &&
                            std::fabs(beat.time - (previous->time + previous->duration)) <= 0.001);
      if (!plainBeat || !follows) {
        identity = false;
        break;
      }
      previous = &beat;
    }
    table.identity = identity && previous != nullptr;
  }
  if (table.identity) return table;

  const std::size_t count = static_cast<std::size_t>(std::max(beatCount(), 0));
  const double offset = startOffset();
  std::vector<double>& slots = table.entries;
  slots.assign(count, nan);
  // Keeps the earliest place: if step beat 4 is heard on clip beats 4 and 6, with no offset, slot
  // 4 holds 4. Fractional and out-of-range slots are ignored.
  const auto take = [&](double slot, double value) {
    if (!isWholeIndex(slot, count)) return;
    double& current = slots[static_cast<std::size_t>(slot)];
    if (std::isnan(current) || current > value) current = value;
  };
  for (const RenderBeat& beat : render) {
    if (!beat.hasStepBeat) continue;
    take(beat.stepBeat - offset, beat.clipBeat);
    // A beat that covers several step beats is divided evenly: step beat 6 with stepBeats 2 on
    // clip beat 3 puts 3 in slot 6 and 3.5 in slot 7.
    for (std::int32_t j = 1; j < beat.stepBeats; ++j) {
      take(beat.stepBeat - offset + j, beat.clipBeat + static_cast<double>(j) / beat.stepBeats);
    }
  }
  for (const RenderBeat& beat : render) {
    if (beat.hasStepBeat) continue;
    const std::optional<double> playable = playableBeat(offset + beat.clipBeat);
    if (!playable) continue;
    const double slot = *playable - offset;
    if (!isWholeIndex(slot, count) || !std::isnan(slots[static_cast<std::size_t>(slot)])) continue;
    const std::optional<BeatPlayData> mapped = getBeat(slot, true, ScratchAudio::clip);
    if (mapped && mapped->sourceBeat == beat.sourceBeat && std::fabs(mapped->time - beat.time) <= 0.001 &&
        std::fabs(mapped->duration - beat.duration) <= 0.001) {
      slots[static_cast<std::size_t>(slot)] = beat.clipBeat;
    }
  }
  // The slots left over are placed by source time. If clip beat 6 plays from 10.0 s for 0.5 s and
  // is the last to start before the slot's time, 10.25 s gives 6.5 and 10.8 s gives 7. Times
  // before the first playing beat get that beat's position.
  if (!isQuantizedSample()) {
    std::vector<const RenderBeat*> playing;
    for (const RenderBeat& beat : render) {
      if (!beat.skip) playing.push_back(&beat);
    }
    for (std::size_t j = 0; j < count && !playing.empty(); ++j) {
      if (!std::isnan(slots[j])) continue;
      const std::optional<BeatPlayData> mapped = getBeat(static_cast<double>(j), true, ScratchAudio::clip);
      if (!mapped || !std::isfinite(mapped->time) || mapped->sourceBeat < 0) continue;
      const double time = mapped->time;
      if (time <= playing.front()->time) {
        slots[j] = playing.front()->clipBeat;
        continue;
      }
      const RenderBeat* found = nullptr;
      for (const RenderBeat* beat : playing) {
        if (std::fabs(beat->time - time) <= 0.001) {
          found = beat;
          break;
        }
      }
      if (found == nullptr) {
        for (const RenderBeat* beat : playing) {
          if (beat->time < time) found = beat;
        }
      }
      if (found == nullptr) continue;
      // The tolerance lets in times up to 1 ms outside the beat, whose fraction would fall below 0
      // or above 1 without the clamp.
      slots[j] = time <= found->time + found->duration + 0.001
                     ? found->clipBeat + clamp01((time - found->time) / found->duration)
                     : found->clipBeat + 1;
    }
  }
  std::vector<std::size_t> filled;
  for (std::size_t j = 0; j < count; ++j) {
    if (!std::isnan(slots[j])) filled.push_back(j);
  }
  // The empty list of a nested call ends here without any call of getBeat, so positions then map
  // to themselves.
  if (filled.empty()) {
    for (std::size_t j = 0; j < count; ++j) slots[j] = static_cast<double>(j);
    return table;
  }
  for (std::size_t f = 0; f + 1 < filled.size(); ++f) {
    const std::size_t from = filled[f];
    const std::size_t to = filled[f + 1];
    for (std::size_t j = from + 1; j < to; ++j) {
      // Slots 2 and 5 holding 4 and 10 give slots 3 and 4 the values 6 and 8.
      slots[j] = slots[from] + (slots[to] - slots[from]) * static_cast<double>(j - from) / static_cast<double>(to - from);
    }
  }
  const std::size_t last = filled.back();
  double slope = 1;
  for (std::size_t f = filled.size() - 1; f-- > 0;) {
    const double candidate = (slots[last] - slots[filled[f]]) / static_cast<double>(last - filled[f]);
    if (std::isfinite(candidate) && candidate > 0) {
      slope = candidate;
      break;
    }
  }
  // Slots after the last filled one go on at its slope, while those before the first filled one
  // step by exactly 1.
  for (std::size_t j = last + 1; j < count; ++j) slots[j] = slots[last] + static_cast<double>(j - last) * slope;
  const std::size_t firstFilled = filled.front();
  for (std::size_t j = 0; j < firstFilled; ++j) slots[j] = slots[firstFilled] - static_cast<double>(firstFilled - j);
  return table;
}

const BeatTable& ClipTimeline::currentBeatTable(std::shared_ptr<const BeatTable>& holder) const {
  std::shared_ptr<const RenderBeats> renderHolder;
  // This must come before the look at the cached table, because a rebuild drops the old one.
  const RenderBeats& render = currentRenderBeats(renderHolder);
  if (caches_->table && &render == caches_->render.get()) return *caches_->table;
  holder = std::make_shared<const BeatTable>(buildBeatTable(render));
  // Only the table of the cached render beats is kept (not that of a list asked for while it was
  // being built).
  if (!frozen() && &render == caches_->render.get()) caches_->table = holder;
  return *holder;
}

bool ClipTimeline::isIdentityRender() const {
  std::shared_ptr<const BeatTable> holder;
  return currentBeatTable(holder).identity;
}

// Interpolates between slots: with entries 0, 0.5, 1, x = 1.5 gives 0.75. Past the last slot the
// final slope goes on, so x = 4 gives 1 + 2 * 0.5 = 2; at or below 0 the position is only shifted
// by the first entry.
double ClipTimeline::toRenderBeat(double x) const {
  if (!std::isfinite(x)) return x;
  std::shared_ptr<const BeatTable> holder;
  const BeatTable& table = currentBeatTable(holder);
  const std::vector<double>& entries = table.entries;
  if (table.identity || entries.empty()) return x;
  if (x <= 0) return x + entries[0];
  const double last = static_cast<double>(entries.size() - 1);
  if (x >= last) return entries.back() + (x - last) * slopeBefore(entries, entries.size() - 1);
  const double below = std::floor(x);
  if (below == x) return entries[static_cast<std::size_t>(x)];
  const double low = entries[static_cast<std::size_t>(below)];
  const double high = entries[static_cast<std::size_t>(below) + 1];
  if (!std::isfinite(low) || !std::isfinite(high)) return x;
  return low + (high - low) * (x - below);
}

// Looks for the first entry that is not below x, which counts on entries that do not fall. With
// entries 0, 2, 4 and x = 3 it stops at slot 2, and the result is 1 + (3 - 2) / (4 - 2) = 1.5.
double ClipTimeline::fromRenderBeat(double x) const {
  if (!std::isfinite(x)) return x;
  std::shared_ptr<const BeatTable> holder;
  const BeatTable& table = currentBeatTable(holder);
  const std::vector<double>& entries = table.entries;
  if (table.identity || entries.empty()) return x;
  if (x <= entries[0]) return x - entries[0];
  std::size_t low = 0;
  std::size_t high = entries.size();
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    if (entries[middle] >= x) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  const std::size_t lastIndex = entries.size() - 1;
  if (low == entries.size()) return static_cast<double>(lastIndex) + x - entries[lastIndex];
  if (entries[low] == x) return static_cast<double>(low);
  // x is above entries[0] here, so the search cannot have stopped at 0 and the subtraction does
  // not wrap.
  const std::size_t previous = low - 1;
  if (entries[low] == entries[previous]) return static_cast<double>(previous);
  if (x < entries[low]) {
    return static_cast<double>(previous) + clamp01((x - entries[previous]) / (entries[low] - entries[previous]));
  }
  return static_cast<double>(lastIndex) + x - entries[lastIndex];
}

// Has to run before the clip is frozen, since a frozen clip does not store its plan, render beats
// or table. Results are dropped here on purpose; toRenderBeat(0), for one, is called to have the
// table built.
void ClipTimeline::fillCaches() const {
  const auto scratches = [](const EffectEntry* entry) { return entry != nullptr && entry->scratches(); };
  caches_->scratched = scratches(startTransition) || scratches(endTransition);
  caches_->scratchSpans = mix_->scratchSpansOf(*this);
  lengthInBeats();
  samplePlan();
  const std::shared_ptr<const RenderBeats> render = renderBeats();
  toRenderBeat(0);
  if (!isQuantized()) {
    // Readers ask up to the end of the mix and of the render beats.
    double last = std::max(mix_->mixLength() - startBeat, 0.0);
    if (!render->empty()) last = std::max(last, render->back().clipBeat + startOffset());
    if (std::isfinite(last)) unquantizedPosition(std::ceil(std::min(last + 1, static_cast<double>(maxMixBeats))));
  }
}

bool ClipTimeline::followsScratchAudio() const {
  return !frozen() || caches_->scratched || !caches_->scratchSpans.empty();
}

// Reads the cache and never builds. The cached list was made with ScratchAudio::clip, so for other
// audio modes the beats that a scratch touches give null.
const RenderBeat* ClipTimeline::settledRenderBeat(double x, ScratchAudio audio) const {
  if (audio != ScratchAudio::clip) {
    if (caches_->scratched) return nullptr;
    // The beats whose effect look-up (forEachEffectOfClipAt) reaches a scratching track effect.
    const double beat = x + startBeat;
    for (const BeatSpan& span : caches_->scratchSpans) {
      // A span from 8 to 12 rules out beats 8 to 11 but not 7 or 12; the margins keep out beats
      // that merely touch it.
      if (span.start < beat + 1 - 0.000001 && span.end > beat + 0.000001) return nullptr;
    }
  }
  if (!caches_->renderValid || caches_->render == nullptr || !Caches::sameStart(caches_->renderStart, startBeat)) {
    return nullptr;
  }
  const RenderBeats& render = *caches_->render;
  if (render.empty()) return nullptr;
  const double index = x - render.front().clipBeat;
  if (!isWholeIndex(index, render.size())) return nullptr;
  const RenderBeat& beat = render[static_cast<std::size_t>(index)];
  // Bit for bit, so that -0 is not taken for +0.
  return Caches::sameStart(beat.clipBeat, x) ? &beat : nullptr;
}

bool ClipTimeline::isRemapped() const {
  if (endTransition != nullptr && endTransition->tempoFactor() != 1) return true;
  std::shared_ptr<const SamplePlan> holder;
  return currentPlan(holder) != nullptr;
}

double ClipTimeline::remapBeat(double x) const { return isRemapped() ? fromRenderBeat(x) : x; }

double ClipTimeline::mixToRenderBeat(double x) const {
  const double y = x - startOffset();
  return isRemapped() ? toRenderBeat(y) : y;
}

// A source time can be heard more than once, so each match is returned: clip beat 4 playing from
// 10.0 s for 0.5 s, with startBeat 16, puts 10.25 s at 20.5. The end of a beat is excluded, so a
// time on a border is not counted for both. mixMap is asked only if no render beat plays the time.
std::vector<double> ClipTimeline::mixBeatsAtSourceTime(double seconds) const {
  std::vector<double> result;
  std::shared_ptr<const RenderBeats> holder;
  for (const RenderBeat& beat : currentRenderBeats(holder)) {
    if (beat.skip || !(beat.duration > 0) || beat.sourceBeat == BeatPlayData::skipped) continue;
    if (beat.time <= seconds && seconds < beat.time + beat.duration) {
      result.push_back(beat.clipBeat + (seconds - beat.time) / beat.duration + startBeat);
    }
  }
  if (!result.empty()) return result;
  const double shift = startBeat - startOffset();
  for (std::size_t i = 0; i < mixMap.size(); ++i) {
    const MixMapEntry& entry = mixMap[i];
    if (entry.trackBeatIx == BeatPlayData::skipped) continue;
    if (!(entry.time <= seconds && seconds < entry.time + entry.duration)) continue;
    const double fraction = i == 0 ? 0.0 : (seconds - entry.time) / entry.duration;
    result.push_back(static_cast<double>(i) + shift + fraction);
  }
  return result;
}

}  // namespace tessaro::audio_engine::timeline::runtime
