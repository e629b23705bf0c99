// Sample clips: their lanes and start beats, from the cues that tie them to the main clip playing
// under them (normal mode) or from their own positions (canvas mode), and the timeline cues that
// keep those ties from one update pass to the next.
#include <algorithm>
#include <cmath>

#include "engine/core/math/js_number_conversions.h"
#include "engine/timeline/mix/mix_limits.h"
#include "engine/timeline/mix/mix_timeline.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

// A free slot is a timeline cue at beat -1. A clip may really be tied at -1, so setTimelineCue
// also asks whether a link names the slot before it drops or reuses it.
bool isFreeSlot(const Cue& cue) { return cue.type == Cue::timelineCue && cue.beat == -1; }

}  // namespace

void MixTimeline::placeSampleClips() {
  const bool canvas = project_->isCanvasMode;
  // Normal mode keeps sample clips on lanes 2 to 12, a canvas on 0 to 10.
  const std::int32_t base = canvas ? 0 : 2;
  const std::int32_t top = canvas ? 10 : 12;
  // What a sample clip can repeat over: the main clips' mix, or on a canvas the other clips played
  // once through (at least the canvas's own length).
  double restOfMix = mixLength_;
  if (canvas) {
    restOfMix = 300;
    for (const ClipTimeline* clip : sampleClips_) {
      // A clip placed past the mix's bound plays nothing, so gives no one more repeats.
      if (clip->mixData().absolutePosition >= maxMixBeats) continue;
      restOfMix = jsmath::max(restOfMix, clip->mixData().absolutePosition + clip->mixMapBeats());
    }
  }
  // The fallback start for a clip whose main clip is found but whose cue is not: 16 beats after
  // the end of the clip handled before it, or 0 for the first.
  double next = 0;
  for (ClipTimeline* clip : sampleClips_) {
    clip->limitRepeats(restOfMix);
    // The channel counts only when the clip has no remembered lane yet. A lane below the base is
    // raised on the clip alone, while one above the top is replaced in the memory too: in normal
    // mode channel 1 or 14 gives lane 2, on a canvas 14 gives 9.
    auto lane = sampleLanes_.try_emplace(clip, clip->mixData().channel).first;
    clip->lane = std::max(lane->second, base);
    if (lane->second > top) {
      lane->second = canvas ? 9 : base;
      clip->lane = lane->second;
    }
    if (!canvas && clip->cues.size() > 2) clip->cues.resize(1);
    clip->resetCaches();

    const ClipLink link = clipLinks_[clip];
    const auto anchor = std::find_if(mainClips_.begin(), mainClips_.end(),
                                     [&](const ClipTimeline* main) { return main->mixData().key == link.linkKey; });
    double start;
    if (anchor != mainClips_.end()) {
      const ClipTimeline& main = **anchor;
      double candidate = next;
      if (!link.cueKey.empty()) {
        const auto cue = std::find_if(main.cues.begin(), main.cues.end(),
                                      [&](const Cue& c) { return c.cueKey == link.cueKey; });
        if (cue != main.cues.end() && cue->type == Cue::timelineCue) {
          // Puts the clip's zero beat on the rounded cue. With a main clip at beat 48, a start
          // offset of 8, a cue at 20.4 and a zero beat index of 4, the start is 48 - 8 + 20 - 4 =
          // 56.
          candidate = main.startBeat - main.startOffset() + jsmath::round(cue->beat) - clip->zeroBeatIndex();
        }
      }
      start = jsmath::max(candidate, 0);
    } else if (canvas) {
      start = clip->mixData().absolutePosition;
    } else {
      start = jsmath::min(clip->startBeat, mixLength_ - clip->lengthInBeats());
    }
    setTimelineCue(*clip, start);
    clip->startBeat = start;
    clip->resetCaches();
    next = start + clip->lengthInBeats() + 16;
  }
  std::stable_sort(sampleClips_.begin(), sampleClips_.end(),
                   [](const ClipTimeline* a, const ClipTimeline* b) { return a->startBeat < b->startBeat; });
  if (canvas) {
    mainLaneClips_.clear();
    for (ClipTimeline* clip : sampleClips_) {
      if (clip->lane == 0) mainLaneClips_.push_back(clip);
    }
  }
  double end = 0;
  for (const ClipTimeline* clip : sampleClips_) {
    // A NaN here would make the clip's end NaN, which loses the comparison below, and the clip
    // would no longer lengthen the mix.
    const double offBeat = std::isnan(clip->mixData().offBeatOffset) ? 0.0 : clip->mixData().offBeatOffset;
    const double clipEnd = clip->startBeat + clip->lengthInBeats() + offBeat;
    if (clipEnd > end) end = clipEnd;
  }
  if (end > mixLength_) mixLength_ = end;
  if (canvas && mixLength_ == 0) mixLength_ = 300;
  resetClipCaches();
}

// Ties the clip to the last main clip that starts at or before its zero beat, so mainClips_ must
// be in start order. With main clips at 0 and 48 and a zero beat at 60, the second is the anchor,
// 12 beats in.
void MixTimeline::setTimelineCue(ClipTimeline& clip, double start) {
  if (mainClips_.empty()) return;
  const double offsetBeats = project_->trackOffset;
  ClipTimeline* anchor = nullptr;
  double offset = 0;
  if (start < offsetBeats) {
    anchor = mainClips_.front();
    offset = -offsetBeats;
  }
  const double position = start + clip.zeroBeatIndex();
  for (ClipTimeline* main : mainClips_) {
    if (offsetBeats > position) {
      anchor = main;
      offset = position - main->startBeat;
      break;
    }
    if (position < 0 && main->startBeat == 0) {
      anchor = main;
      offset = position;
      continue;
    }
    const double distance = position - main->startBeat;
    if (distance < 0) break;
    anchor = main;
    offset = distance;
  }
  if (anchor == nullptr) return;
  // Cue beats count from the main clip's own zero, so the start offset that placeSampleClips
  // subtracts is added here: 12 + 8 stores 20.
  offset += anchor->startOffset();

  ClipLink& link = clipLinks_[&clip];
  const std::string& anchorKey = anchor->mixData().key;
  if (!link.cueKey.empty()) {
    const auto cue = std::find_if(anchor->cues.begin(), anchor->cues.end(),
                                  [&](const Cue& c) { return c.cueKey == link.cueKey; });
    if (cue != anchor->cues.end() && cue->type == Cue::timelineCue) {
      if (cue->beat != offset) {
        cue->beat = offset;
        link.linkKey = anchorKey;
      }
      return;
    }
  }
  // A slot is in use when some clip's link names both this main clip and the cue's key.
  const auto named = [&](const Cue& cue) {
    return std::any_of(clipLinks_.begin(), clipLinks_.end(), [&](const auto& entry) {
      return entry.second.linkKey == anchorKey && entry.second.cueKey == cue.cueKey;
    });
  };
  // The first two cues are the main clip's start and end cues and are neither dropped nor reused.
  constexpr std::size_t kept = 2;
  std::vector<Cue>& cues = anchor->cues;
  while (cues.size() > kept && isFreeSlot(cues.back()) && !named(cues.back())) cues.pop_back();
  for (std::size_t i = kept; i < cues.size(); ++i) {
    if (isFreeSlot(cues[i]) && !named(cues[i])) {
      cues[i].beat = offset;
      link = {anchorKey, cues[i].cueKey};
      return;
    }
  }
  cues.push_back({offset, Cue::timelineCue, "timeline/cue/" + std::to_string(++timelineCueCount_)});
  link = {anchorKey, cues.back().cueKey};
}

}  // namespace tessaro::audio_engine::timeline::runtime
