// The mix beat map: for every whole mix beat the second at which it starts and its length, from the
// bpm line and the beats that the main-lane clips really play.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/math/js_number_conversions.h"
#include "engine/timeline/beats/bpm_line_builder.h"
#include "engine/timeline/mix/mix_limits.h"
#include "engine/timeline/mix/mix_timeline.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

// What the clips say about one mix beat; stored as floats, as the application stores them.
struct ClaimedBeat {
  float clipBpm = 0;
  float beatBpm = 0;
  bool claimed = false;
  bool free = false;
};

// How a beat's tempo left the range the engine plays.
enum class TempoFault { none, notPositive, tooSlow };

// Names the record of the main-lane clip that plays the beat, where one does.
void reportTempoFault(MixTimeline& mix, TempoFault fault, std::size_t beat) {
  const std::vector<ClipTimeline*>& clips = mix.mainLaneClips();
  const auto playing = std::find_if(clips.begin(), clips.end(), [&](const ClipTimeline* clip) {
    const auto at = static_cast<double>(beat);
    return clip->startBeat <= at && at < clip->startBeat + clip->lengthInBeats();
  });
  const std::string who = playing == clips.end() ? "the mix" : "mixData/" + (*playing)->mixData().key;
  if (fault == TempoFault::notPositive) {
    mix.report(who + " plays at a tempo that is not a positive number; the engine plays those beats at 120 bpm");
  } else {
    mix.report(who + " plays at a tempo below 4 bpm; the engine plays those beats at 4 bpm");
  }
}

}  // namespace

void MixTimeline::rebuildBeatMap() {
  if (bpmLine_.size() < 2) {
    if (bpmLine_.empty()) bpmLine_.push_back({0, 120});
    bpmLine_.push_back({mixLength_, 120});
  }
  if (mixLength_ > bpmLine_.back().beat) bpmLine_.back().beat = mixLength_;
  if (!std::isfinite(mixLength_)) {
    report("the mix length is not a number; the beat map is empty");
    beatMap_ = BeatMap();
    return;
  }
  const auto count = static_cast<std::size_t>(std::ceil(std::max(mixLength_, 0.0)));
  std::vector<BeatEntry> entries = beatMap_.entries;
  entries.resize(count);
  beatCountOverride_ = count;
  beatCountOverridden_ = true;

  std::size_t segment = 0;
  while (segment + 1 < bpmLine_.size() && bpmLine_[segment + 1].beat - bpmLine_[segment].beat < 0.001) ++segment;

  const bool manual = project_->mixBpmManualMode;
  std::vector<ClaimedBeat> claims(count);
  for (const ClipTimeline* clip : mainLaneClips_) {
    double from = clip->startBeat;
    double to = clip->startBeat + clip->lengthInBeats();
    const std::int32_t groove = clip->mixData().BPMFollowsGroove;
    const bool follows = groove != 0 ? groove == 2 : !manual;
    if (const EffectEntry* end = clip->endTransition; end != nullptr && end->record->bpmLineMode == 2) {
      std::int32_t split = end->record->bpmLineNoSyncSplit;
      if (split == 0) split = 1;
      if (split == 1) to -= std::floor(end->span());
      if (split == 2) to -= std::floor(end->span() / 2);
    }
    if (const EffectEntry* start = clip->startTransition; start != nullptr && start->record->bpmLineMode == 2) {
      from += splitBefore(start->record->bpmLineNoSyncSplit, start->span());
    }
    // Only whole beats inside the map count, so the walk starts at the first of them.
    double t = from;
    if (t < 0) t += std::ceil(-t);
    const double stop = std::min(to, static_cast<double>(count));
    for (; t < stop; t += 1) {
      const std::optional<BeatPlayData> play = clip->getBeat(t - clip->startBeat, false, ScratchAudio::clip);
      if (!play) continue;
      double own = clip->bpm();
      if (play->sourceBeat >= 0) own = tempoAt(clip->audio().bpmLine, play->sourceBeat, own);
      if (play->stepBeats && play->stepsPerBeat && *play->stepBeats > 0 && *play->stepsPerBeat > 0) {
        own = own * *play->stepsPerBeat / *play->stepBeats;
      }
      const double duration = play->duration;
      double beatBpm = follows ? 60 / duration : own;
      bool mark = false;
      if (play->sourceBeat == BeatPlayData::skipped) {
        own = beatBpm = 60 / duration;
        mark = true;
      }
      if (!(duration > 0 && duration < 15 && t >= 0 && t == std::floor(t))) continue;
      ClaimedBeat& claim = claims[static_cast<std::size_t>(t)];
      if (claim.beatBpm != 0) continue;
      claim.clipBpm = jsmath::fround(own);
      claim.beatBpm = jsmath::fround(beatBpm);
      claim.claimed = true;
      claim.free = !follows || mark;
    }
  }

  if (mixLength_ > 0) {
    // The first beat of each fault names it; later ones are the same fault.
    std::array<bool, 3> reportedFaults{};
    double sum = 0;
    std::size_t a = segment;
    std::size_t b = segment + 1 < bpmLine_.size() ? segment + 1 : segment;
    for (std::size_t i = 0; static_cast<double>(i) < mixLength_ && i < count; ++i) {
      const double width = bpmLine_[b].beat - bpmLine_[a].beat;
      if (width > 0) {
        if (bpmLine_[a].bpm == 0) bpmLine_[a].bpm = 120;
        if (bpmLine_[b].bpm == 0) bpmLine_[b].bpm = 120;
        const double f = (static_cast<double>(i) - bpmLine_[a].beat) / width;
        double line = (1 - f) * bpmLine_[a].bpm + f * bpmLine_[b].bpm;
        // A tempo that is not positive reads as 120 bpm, as a tempo of 0 does; a slower tempo than a
        // beat of maxBeatSeconds is raised to it. Either would make a beat without bound.
        TempoFault fault = TempoFault::none;
        if (line <= 0) {
          line = 120;
          fault = TempoFault::notPositive;
        } else if (line < 60 / maxBeatSeconds) {
          line = 60 / maxBeatSeconds;
          fault = TempoFault::tooSlow;
        }
        double duration = 60 / line;
        const ClaimedBeat& claim = claims[i];
        if (claim.beatBpm > 0 && claim.claimed) {
          double ratio = line / claim.clipBpm;
          if (!claim.free && std::fabs(1 - ratio) < 0.01) ratio = 1;
          duration = 60 / (claim.beatBpm * ratio);
          if (duration < 0) {
            duration = 60 / line;
            fault = TempoFault::notPositive;
          } else if (duration > maxBeatSeconds) {
            duration = maxBeatSeconds;
            fault = TempoFault::tooSlow;
          }
        }
        if (fault != TempoFault::none && !reportedFaults[static_cast<std::size_t>(fault)]) {
          reportedFaults[static_cast<std::size_t>(fault)] = true;
          reportTempoFault(*this, fault, i);
        }
        entries[i] = {sum, duration, true};
        sum += duration;
      } else {
        report("the bpm line has no tempo at some beats (\"bpm data missing\"); their beat map entries are not rebuilt");
      }
      const double nextBeat = static_cast<double>(i + 1);
      while (bpmLine_[b].beat <= nextBeat && b + 1 < bpmLine_.size()) {
        a = b;
        ++b;
      }
      if (bpmLine_[b].beat <= nextBeat && b + 1 >= bpmLine_.size()) a = b;
    }
  }
  double end = 0;
  for (const BeatEntry& entry : entries) {
    if (entry.present) end += entry.duration;
  }
  beatCountOverridden_ = false;
  beatMap_ = BeatMap{std::move(entries), end, nullptr};
  resetClipCaches();
}

}  // namespace tessaro::audio_engine::timeline::runtime
