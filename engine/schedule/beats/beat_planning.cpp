// The planning of one mix beat: render time and window, which lanes sound, their notes and lane steps.
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "engine/core/math/js_number_conversions.h"
#include "engine/model/project/project.h"
#include "engine/schedule/controls/control_source.h"
#include "engine/schedule/schedule_builder.h"
#include "engine/automation/evaluator/scope_range.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/effects/effect_entry.h"
#include "engine/timeline/mix/mix_timeline.h"
#include "engine/timeline/mix/settled_timeline.h"

namespace tessaro::audio_engine::schedule::detail {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int32_t kMixLane = 13;
constexpr std::int32_t kProductionLane = 17;
// No note follows the 16th slice.
constexpr std::int32_t kSliceOrders = 16;

// Negative values count as set; 0 and NaN do not.
bool isSet(double value) { return value != 0 && !std::isnan(value); }

// A lane that sounds at the beat: its lane result, which holds a play.
struct LaneSlot {
  // Null for a lane that stays silent; otherwise it points into the beat's lane results, which
  // must outlive the note loop.
  const timeline::runtime::LanePlay* answer = nullptr;
};

}  // namespace

// Keeps a value per clip source while the control is steady on the clip. The entry records the
// lane but neither control nor fallback, so each steady vector must serve a single control with
// one fallback. beatOf runs just when a value has to be evaluated.
template <class BeatOf>
double Builder::clipControl(std::vector<SteadyControl>& steady, std::uint64_t source, std::int32_t lane,
                            const BeatOf& beatOf, std::int32_t control, double fallback) {
  const timeline::runtime::ClipTimeline& clip = *schedule_.clipSources[source].clip;
  SteadyControl& known = steady[source];
  if (!known.checked || known.lane != lane) {
    known.checked = true;
    known.lane = lane;
    known.value.reset();
    if (controls_.steadyOnClip(lane, control, clip)) known.value = controls_.value(lane, beatOf(), control, fallback, &clip);
  }
  return known.value ? *known.value : controls_.value(lane, beatOf(), control, fallback, &clip);
}

// Remembers the last look-up, as lanes of a beat often ask for the same time. Comparing bits lets
// a NaN match itself, which == would not. Beat 12.34567 becomes 12.346.
double Builder::roundedBeatAt(double seconds) {
  if (!roundedBeat_ || std::bit_cast<std::uint64_t>(roundedBeat_->first) != std::bit_cast<std::uint64_t>(seconds)) {
    roundedBeat_ = std::pair(seconds, jsmath::round(beatAt(seconds) * 1000) / 1000);
  }
  return roundedBeat_->second;
}

// Snapshots the window, offset and note count at the moment of the call, so where it is called
// decides which notes precede the step. current_->firstNote must be set before.
void Builder::pushLaneStep(std::int32_t lane) {
  LaneStep step;
  step.lane = lane;
  step.windowStart = windowStart_;
  step.windowEnd = windowEnd_;
  step.timeOffset = timeOffset_;
  step.noteIndex = schedule_.plannedNotes() - current_->firstNote;
  step.beatPosition = kNaN;
  current_->laneSteps.push_back(std::move(step));
}

void Builder::addNote(std::uint64_t source, std::int32_t lane, double start, double sourcePosition, double sustain,
                      double releaseLength, double velocity, std::int32_t channel, double rate) {
  const ClipSource& clipSource = schedule_.clipSources[source];
  ScheduledNote note;
  note.start = start;
  note.releaseAt = start + sustain;
  note.releaseLength = releaseLength;
  note.sourcePosition = sourcePosition;
  note.lane = lane;
  note.audioIndex = clipSource.audioIndex;
  note.audioKey = clipSource.audioKey;
  note.channel = channel;
  note.rate = rate;
  note.velocity = velocity;
  note.reserved = -1;
  note.clipSource = source;
  // The flag per source spares a string look-up for later notes; the set merges sources that share
  // an audio key, and directKeys_ keeps the order of first use.
  if (channel == 0 && !directKeyNoted_[source]) {
    directKeyNoted_[source] = true;
    if (directKeySet_.insert(clipSource.audioKey).second) directKeys_.push_back(clipSource.audioKey);
  }
  schedule_.notes.push_back(std::move(note));
  ++current_->noteCount;
}

void Builder::registerScratch(std::uint64_t source, std::int32_t scratch) {
  // The number is inserted before the table is searched, so a scratch without an effect is
  // reported once, not at each beat. A replay registers nothing, which keeps the first pass's list
  // free of duplicates.
  if (replaying_ || !registeredScratches_.insert(scratch).second) return;
  const auto found = scratchTable_.find(scratch);
  if (found == scratchTable_.end()) {
    schedule_.diagnostics.push_back("no scratch effect renders channel " + std::to_string(scratch));
    return;
  }
  ScratchUse use;
  use.clipSource = source;
  use.effectEntry = found->second.entry;
  use.remapIndex = found->second.remapIndex;
  use.channel = scratch + schedule_.options.scratchChannelBase;
  // The beat being planned must already be counted, or the index would name the one before.
  use.beat = schedule_.plannedBeats() - 1;
  schedule_.scratches.push_back(use);
}

// Plans one beat in two passes over the lanes: the first settles which lanes sound and counts the
// main ones, which the second needs before it adds notes. beatLength_ must hold this beat's length
// on entry. timeOffset_, previousWindowEnd_ and lastNoteEnd_ carry over, so beats have to be
// planned in order.
void Builder::planBeat(std::int32_t k) {
  const PlanOptions& options = schedule_.options;
  const double bs = blockSeconds_;
  BeatPlan& beat = *current_;
  const std::vector<timeline::runtime::LanePlay>& lanes = laneResultsAt(k);
  for (std::size_t i = 0; i < kClipLanes && i < lanes.size(); ++i) beat.laneClips[i] = lanes[i].clip;
  beat.beat = k;
  beat.mixTime = beatMap_.secondsAt(k);
  beat.renderTime = beat.mixTime + timeOffset_;
  beat.beatSeconds = beatLength_;
  beat.timeOffset = timeOffset_;
  beat.firstNote = schedule_.plannedNotes();
  shortestLaneBeat_ = beatLength_;
  double previousEnd = previousWindowEnd_;
  // The negated test also catches NaN; without an earlier window the first one starts a block
  // before lead_.
  if (!(previousEnd > 0)) previousEnd = lead_ - bs;
  // Starts on the block grid at least one block early, or at the previous end if that is earlier,
  // so no gap opens. With blocks of 0.02 s and a render time of 1.05 the grid gives 1.02; a
  // previous end of 1.0 would win.
  windowStart_ = jsmath::min(previousEnd, std::floor(beat.renderTime / bs - 1) * bs);
  windowEnd_ = beat.renderTime + beatLength_;
  previousWindowEnd_ = windowEnd_;
  beat.windowStart = windowStart_;
  beat.windowEnd = windowEnd_;
  beat.laneSteps.reserve(4);
  pushLaneStep(kProductionLane);

  const std::int32_t mainLimit = project_.isMashup ? 1 : 2;
  std::int32_t mainCount = 0;
  const host::RenderScope* scope = settled_.scope();
  std::array<LaneSlot, kClipLanes> slots{};
  std::size_t sounding = 0;
  for (std::int32_t lane = 0; lane < static_cast<std::int32_t>(kClipLanes) && lane < static_cast<std::int32_t>(lanes.size());
       ++lane) {
    const timeline::runtime::LanePlay& answer = lanes[static_cast<std::size_t>(lane)];
    const timeline::runtime::ClipTimeline* clip = answer.clip;
    if (clip == nullptr || !answer.play || !(answer.time + answer.play->duration > 0)) continue;
    const double clipBeat = std::floor(k - clip->startBeat);
    bool sounds = false;
    // A scope range that does not hold k silences nothing by itself; the lane still goes through
    // the other tests.
    if (const auto range = scopeRangeOf(scope, clip->mixData().key); range && range->holds(k)) {
      sounds = true;
    } else if (lane == options.directLane) {
      sounds = true;
    } else {
      // A start transition holds the clip back until its start in the clip. With an end
      // transition, clip beat 64 of a 64-beat clip is already past the end, unless an effect plays
      // it.
      const bool beforeStart = clip->startTransition != nullptr && clipBeat < clip->startTransition->startInClip();
      const bool afterEnd = clip->endTransition != nullptr && clipBeat >= clip->lengthInBeats() && !answer.fromEffect;
      sounds = !beforeStart && !afterEnd;
    }
    const double duration = answer.play->duration;
    if (!sounds || duration == 0 || std::isnan(duration)) {
      // A silent lane with an off-beat offset still gets control updates, with NaN as its beat
      // position.
      if (isSet(clip->mixData().offBeatOffset)) pushLaneStep(lane);
      continue;
    }
    slots[static_cast<std::size_t>(lane)] = {&answer};
    ++sounding;
    if (answer.play->sourceBeat >= 0 && lane < mainLimit) ++mainCount;
  }
  beat.laneEntries.reserve(sounding);

  for (std::int32_t lane = 0; lane < static_cast<std::int32_t>(kClipLanes); ++lane) {
    const timeline::runtime::LanePlay* slot = slots[static_cast<std::size_t>(lane)].answer;
    if (slot == nullptr) continue;
    const timeline::runtime::ClipTimeline& clip = *slot->clip;
    const timeline::BeatPlayData& play = *slot->play;
    const double T = play.time;
    double D = play.duration;
    const std::uint64_t source = clipSourceOf(&clip);
    const ClipSource& clipSource = schedule_.clipSources[source];
    const ClipStretchState& state = stretchStateOf(source);
    beat.laneEntries.push_back({lane, source, slot->fromEffect, play});

    double w = std::floor(k - clip.startBeat);
    double cut = 1;
    if (slot->fromEffect) {
      // An effect can play a clip beyond its beats, so w is held at the last but one: 70 becomes
      // 62 for a count of 64.
      w = jsmath::min(clip.beatCount() - 2.0, w);
      double end = -kInfinity;
      settled_.mixTimeline().forEachEffectOfClipAt(k, clip, [&end](const timeline::runtime::EffectEntry& entry) {
        end = jsmath::max(end, entry.endMixBeat());
      });
      // The latest effect end counts: one at k + 0.25 cuts the notes after a quarter of the beat,
      // one before k gives 0. The margin below 1 keeps rounding from cutting a full beat.
      if (std::isfinite(end) && end - k < 0.999999) cut = jsmath::max(0, end - k);
    }
    const double release = w == clip.lengthInBeats() - 1 ? 7.0 : 0.025;
    double startRate = 1;
    // An earlier lane of this beat may have changed beatLength_, so the lane order affects the
    // result.
    const double B = beatLength_;

    const bool scratched = play.scratchSeed.has_value();
    std::int32_t channel = 0;
    if (scratched) {
      registerScratch(source, *play.scratchSeed);
      channel = *play.scratchSeed + options.scratchChannelBase;
    }
    const double stemsOn = clipControl(
        steadyStemsOn_, source, lane, [&] { return beatAt(beat.renderTime - timeOffset_ + halfBlocks_); }, 1008, 0);
    // Range and wholeness are checked before the cast to an index. Mode 2 arises just from this
    // flag, which is what makes the segment access below valid.
    const bool stretched = w >= 0 && w == std::floor(w) && w < static_cast<double>(state.segments.size()) &&
                           state.segments[static_cast<std::size_t>(w)].active;
    std::int32_t mode = stretched ? 2 : 1;
    // With stems off, a clip's own beat mode replaces the choice unless it is 2.
    if (!isSet(stemsOn) && clip.mixData().beatMode != 2) mode = clip.mixData().beatMode;
    const double offset = std::isnan(clip.mixData().offBeatOffset) ? 0 : clip.mixData().offBeatOffset;

    double rate;
    double positionBase;
    double K;
    if (!scratched) {
      // Source seconds per beat second: 0.5 s in a beat of 0.4 s gives 1.25. The stretched channel
      // already has the beat's length, hence K = B there.
      rate = D / B;
      if (mode == 2) {
        positionBase = state.segments[static_cast<std::size_t>(w)].outputStart;
        channel = clipSource.channel;
        K = B;
      } else {
        positionBase = T;
        K = D;
      }
    } else {
      mode = 0;
      rate = 1;
      K = D;
      positionBase = T;
    }
    // The direct lane imposes its own length on the beat and leaves the stretched channel, so mode
    // 2 is treated as 1 further down.
    if (lane == options.directLane) {
      beatLength_ = K;
      channel = 0;
      rate = 1;
    }
    const double N = roundedBeatAt(beat.renderTime - timeOffset_);

    double part = 1;
    std::int64_t count = 1;
    std::array<double, kSliceOrders> orders{};
    for (std::int32_t j = 0; j < kSliceOrders; ++j) orders[static_cast<std::size_t>(j)] = j + 1;
    // The slicer is asked of the clip that the lane index gives the lane at N (with the clip's
    // audio). At beat k that is the clip of the lane results, unless an effect lane gave it or the
    // scratch audio can change which clip the look-up takes.
    const bool lanesClip = N == static_cast<double>(k) && !slot->fromEffect &&
                           (options.scratchAudio == timeline::ScratchAudio::clip || !clip.followsScratchAudio());
    const timeline::runtime::ClipTimeline* slicerClip =
        lanesClip ? &clip : settled_.playAt(lane, N, timeline::ScratchAudio::clip).clip;
    const std::optional<std::uint64_t> slicerSource = lanesClip ? source : findClipSource(slicerClip);
    const bool sliced = isSet(slicerSource ? clipControl(steadySlicer_, *slicerSource, lane, [N] { return N; }, 1181, 0)
                                           : controls_.value(lane, N, 1181, 0, nullptr));
    if (sliced && !scratched) {
      static constexpr std::array<std::int32_t, 6> sliceControls{1182, 1183, 1184, 1185, 1186, 1187};
      static constexpr std::array<double, 6> sliceFallbacks{1, 1, 1, 2, 3, 4};
      std::array<double, 6> slice{};
      controls_.values(lane, N, sliceControls, sliceFallbacks, nullptr, slice);
      part = slice[0];
      // Wraps as JavaScript integers do: -1 comes back as -1 and NaN as 0, and both end the lane
      // before the division by n.
      count = static_cast<std::int32_t>(static_cast<std::uint32_t>(jsmath::toUint32(jsmath::round(slice[1]))));
      // Four orders can be set; the rest keep their natural place. Orders 1, 1, 3, 3 play the
      // first slice twice, then the third twice.
      for (std::size_t j = 0; j < 4; ++j) orders[j] = slice[2 + j];
    } else {
      part = 1;
      // With one main lane near its own tempo, the beat takes the source's length and the offset
      // carries the difference on to later beats. For B = 0.5 and K = 0.50004 the offset grows by
      // 0.00004.
      if (mainCount == 1 && !stretched && std::fabs(rate - 1) < 1e-4) {
        timeOffset_ -= B - K;
        beatLength_ = K;
        count = 1;
      } else {
        const std::int32_t q = mode != 2 || channel == clipSource.channel ? mode : 1;
        if (q == 1) {
          count = 4;
        } else if (q == 0) {
          // One note fills the beat at the changed rate; D becomes beat time so that nothing is
          // left over.
          count = 1;
          startRate = rate;
          K = beatLength_;
          D = K;
        } else {
          count = 1;
        }
      }
    }

    const double leftover = jsmath::max(beatLength_ - D, 0);
    shortestLaneBeat_ = jsmath::min(shortestLaneBeat_, K);
    // Pushed after the offset may have moved and before the lane's notes, so its updates come
    // ahead of them.
    pushLaneStep(lane);
    beat.laneSteps.back().beatPosition = N;

    const double S = beatLength_;
    const double cutTime = cut < 1 ? S * cut + beat.renderTime : kInfinity;
    if (count < 1) continue;
    const double n = static_cast<double>(count);
    const double slice = S / n;
    const double sourceSlice = D / n;
    const double stretchedSlice = K / n;
    const double sliceOffset = offset * K;
    const bool onStretched = channel == clipSource.channel;
    // Bounds the index into orders: a count of 32 gives slices of 1/32 beat, of which the first 16
    // play.
    const std::int64_t slices = sliced ? std::min<std::int64_t>(count, kSliceOrders) : count;
    for (std::int64_t j = 0; j < slices; ++j) {
      const double W = sliced ? orders[static_cast<std::size_t>(j)] - 1 : static_cast<double>(j);
      // Start and source position both move 12 ms early, so the audio due at the slice's time
      // stays in place.
      const double V = sliceOffset + static_cast<double>(j) * slice + beat.renderTime - 0.012;
      // An order of 0 gives W = -1 and leaves that slice silent.
      if (!(V < cutTime && W >= 0)) continue;
      const double a = slice * part;
      lastNoteEnd_ = jsmath::max(lastNoteEnd_, V + a);
      const double X = W * sourceSlice + T - 0.012;
      const double Y = W * stretchedSlice + positionBase - 0.012;
      // Zero sustain puts the note's whole length into its release.
      if (play.sourceBeat == timeline::BeatPlayData::skipped) {
        addNote(source, lane, V, onStretched ? Y : X, 0, a + release, 0, channel, 1);
      } else if (slot->fromEffect && clip.isSample()) {
        addNote(source, lane, V, onStretched ? Y : X, 0, jsmath::min(slice + 0.012, cutTime - V), 0, channel, 1);
      } else if (onStretched) {
        addNote(source, lane, V, Y, jsmath::min(a, cutTime - V), release, 1, channel, startRate);
      } else {
        const double d = sourceSlice * part;
        addNote(source, lane, V, X, jsmath::min(d, cutTime - V), release, 1, channel, startRate);
        // Repeats the tail of a short slice to fill the beat. A beat of 0.5 s with 0.46 s of
        // source in four slices has e = 0.01: the note lasts 0.115 s, then the filler replays its
        // last 0.01 s up to 0.125 s.
        const double e = leftover / n;
        if (e > 0 && cutTime > V + a - e) {
          addNote(source, lane, V + a - e, d + X - e, jsmath::min(e, cutTime - (V + a - e)), release, 1, channel,
                  startRate);
        }
      }
    }
  }

  // Comes after the lane loop, so its note index equals the beat's note count.
  pushLaneStep(kMixLane);
  beat.finalBeatSeconds = beatLength_;
  beat.safeTime = beat.renderTime + shortestLaneBeat_ - halfBlocks_ - 0.1;
  beat.lastNoteEnd = lastNoteEnd_;
  // A replay ends where the first pass did.
  if (!replaying_) schedule_.lastNoteEnd = lastNoteEnd_;
}

}  // namespace tessaro::audio_engine::schedule::detail
