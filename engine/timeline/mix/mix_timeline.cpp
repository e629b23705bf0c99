/*
 * Builds the clips of a project from its stored records, counts lanes and ties sample clips to
 * their targets, then closes the timeline and answers lookups by beat or clip. The clips live in
 * one store; the main and sample lists, the key map and the effect entries point into it, so a
 * clip taken off a list stays alive. firstUpdatePass fills the store, the update passes place what
 * it made, and finalise trims, caches and indexes the result. Troubles met in the records go
 * through report, which takes nothing more once finalise has ended.
 */
#include "engine/timeline/mix/mix_timeline.h"

#include <algorithm>
#include <cmath>

#include "engine/timeline/mix/lane_index.h"
#include "engine/timeline/mix/mix_limits.h"

namespace tessaro::audio_engine::timeline::runtime {

MixTimeline::MixTimeline(std::shared_ptr<const model::Project> project) : project_(std::move(project)) {}

MixTimeline::~MixTimeline() = default;

void MixTimeline::report(const std::string& text) {
  // Every update pass meets the same troubles again, so the set stops repeats while the vector
  // keeps the order.
  if (diagnosticsClosed_ || reportedDiagnostics_.count(text) != 0) return;
  reportedDiagnostics_.insert(text);
  diagnostics_.push_back(text);
}

// The order matters: linking needs the clip lists and the filled-in cue keys, transitions need
// each clip's successor, and track effects continue the scratch count that the transitions began.
void MixTimeline::firstUpdatePass() {
  buildClips();
  countLanes();
  linkClips();
  placeTransitions();
  placeTrackEffects();
}

void MixTimeline::buildClips() {
  if (!project_->isCanvasMode) {
    for (const model::MixData* mixData : project_->resolvedMixList) {
      addClip(mixData->key, mixData, nullptr, mainClips_);
    }
  }
  for (const model::Jingle* jingle : project_->resolvedJingleList) {
    addClip(jingle->key, jingle->resolvedMixData, jingle, sampleClips_);
  }
  mainLaneClips_ = project_->isCanvasMode ? std::vector<ClipTimeline*>() : mainClips_;
  std::map<std::string, std::int32_t, std::less<>> uses;
  for (std::vector<ClipTimeline*>* list : {&mainClips_, &sampleClips_}) {
    // Numbers the clips that share an audio record, main clips first: one main clip and one jingle
    // on the same audio get 0 and 1. A clip listed twice is counted twice and keeps the later
    // number.
    for (ClipTimeline* clip : *list) clip->audioUse = uses[clip->audio().key]++;
  }
  for (ClipTimeline& clip : clipStore_) {
    for (std::size_t i = 0; i < clip.cues.size(); ++i) {
      // Walks the store, not the lists, so that linkClips can later copy a cue key that is never
      // empty.
      if (clip.cues[i].cueKey.empty()) clip.cues[i].cueKey = clip.mixData().key + "/cue/" + std::to_string(i);
    }
  }
}

void MixTimeline::addClip(const std::string& key, const model::MixData* mixData, const model::Jingle* jingle,
                          std::vector<ClipTimeline*>& list) {
  // A repeated key adds the same clip to the list again, so one pointer may stand in the lists
  // more than once.
  if (const auto found = clipsByKey_.find(key); found != clipsByKey_.end()) {
    report(key + " is listed twice; the app plays one clip for both");
    list.push_back(found->second);
    return;
  }
  if (mixData == nullptr) {
    report(key + " has no mixData and is dropped");
    return;
  }
  const model::Audio* audio = project_->audioOf(*mixData);
  if (audio == nullptr) {
    report(key + " has no audio record and is dropped");
    return;
  }
  // The deque keeps earlier clips at their addresses as it grows, which the lists, maps and effect
  // entries rely on.
  ClipTimeline& clip =
      clipStore_.emplace_back(*this, *mixData, *audio, jingle, key, static_cast<std::int32_t>(list.size()));
  clipsByKey_[key] = &clip;
  list.push_back(&clip);
}

void MixTimeline::countLanes() {
  const bool canvas = project_->isCanvasMode;
  // Outside canvas mode lanes 0 and 1 belong to the main clips, so sample lanes count from 2. With
  // a highest sample channel of 4 and a lane amount of 1, three sample lanes are used and
  // laneCount_ is 5.
  const std::int32_t base = canvas ? 0 : 2;
  const std::int32_t least = canvas ? (project_->editorSettings.hasSampleLanes ? 1 : 5) : 0;
  std::int32_t highest = canvas ? -1 : 1;
  for (const ClipTimeline* clip : sampleClips_) {
    const std::int32_t channel = clip->mixData().channel;
    if (channel >= base && channel != project_->editorSettings.lastVocalChannelIx) highest = std::max(highest, channel);
  }
  // Widened to 64 bits because a channel at the top of the 32-bit range would overflow here; the
  // cap of 10 comes only afterwards.
  const std::int64_t used = static_cast<std::int64_t>(highest) - base + 1;
  const std::int64_t wanted = std::max<std::int64_t>({least, used, project_->editorSettings.sampleLaneAmount});
  laneCount_ = base + static_cast<std::int32_t>(std::min<std::int64_t>(10, wanted));
}

void MixTimeline::linkClips() {
  for (const ClipTimeline* clip : sampleClips_) {
    ClipLink link{clip->mixData().linkMixRecordKey, clip->mixData().linkMixRecordCueKey};
    if (!link.linkKey.empty()) {
      const ClipTimeline* linked = nullptr;
      for (const std::vector<ClipTimeline*>* list : {&mainClips_, &sampleClips_}) {
        // Links name the mixData key, which for a jingle's clip is not the key it has in
        // clipsByKey_. Main clips are searched first and win.
        const auto found = std::find_if(list->begin(), list->end(),
                                        [&](const ClipTimeline* c) { return c->mixData().key == link.linkKey; });
        if (found != list->end()) {
          linked = *found;
          break;
        }
      }
      if (linked != nullptr) {
        const bool keyNamesTimelineCue =
            !link.cueKey.empty() && std::any_of(linked->cues.begin(), linked->cues.end(), [&](const Cue& cue) {
              return cue.cueKey == link.cueKey && cue.type == Cue::timelineCue;
            });
        const std::int32_t index = clip->mixData().linkMixRecordCue;
        // The stored cue index is only a fallback: it replaces the cue key when that key names no
        // timeline cue of the linked clip and the index does.
        if (!keyNamesTimelineCue && index >= 0 && static_cast<std::size_t>(index) < linked->cues.size() &&
            linked->cues[static_cast<std::size_t>(index)].type == Cue::timelineCue) {
          link.cueKey = linked->cues[static_cast<std::size_t>(index)].cueKey;
        }
      }
    }
    clipLinks_[clip] = std::move(link);
  }
}

void MixTimeline::setScope(std::optional<host::RenderScope> scope) { scope_ = std::move(scope); }

void MixTimeline::leaveOutClipsPastMixBound() {
  const auto pastBound = [&](const ClipTimeline* clip) {
    if (!clip->startsPastMixBound()) return false;
    report((clip->isSample() ? "jingles/" : "mixData/") + clip->key() + " starts past beat " +
           std::to_string(maxMixBeats) + "; the engine leaves it out");
    return true;
  };
  std::erase_if(mainClips_, pastBound);
  std::erase_if(sampleClips_, pastBound);
  std::erase_if(mainLaneClips_, pastBound);
  // These entries go by their clip, and the index is built again afterwards because it holds
  // pointers to them.
  std::erase_if(trackEffectEntries_, [](const EffectEntry* entry) { return entry->clip->startsPastMixBound(); });
  indexEffectsByClip();
}

// Trimming comes first, while its reports are still accepted and before the lane index is built
// from the lists. Caches are filled here on the building thread, since reads may later come from
// any thread.
void MixTimeline::finalise() {
  leaveOutClipsPastMixBound();
  for (const ClipTimeline& clip : clipStore_) clip.fillCaches();
  for (EffectEntry& entry : effectStore_) entry.settleScratchMotions();
  laneIndex_ = std::make_unique<LaneIndex>(LaneIndex::build(*this));
  diagnosticsClosed_ = true;
}

std::size_t MixTimeline::beatLengthCount() const {
  const std::size_t entries = beatMap_.entries.size();
  if (!beatCountOverridden_) return entries;
  // During a rebuild the old entries are still in place under the new count, so the smaller one
  // holds: 200 old entries and a new count of 150 give 150, 100 old entries give 100.
  return static_cast<std::size_t>(std::min<std::uint64_t>(beatCountOverride_, entries));
}

double MixTimeline::secondsPerBeatAt(double beat) const {
  const std::int32_t index = beatNumber(beat);
  if (index < 0 || static_cast<std::size_t>(index) >= beatLengthCount()) return 0.0;
  const BeatEntry& entry = beatMap_.entries[static_cast<std::size_t>(index)];
  // A result of 0 means that the beat has no known length, so callers must not divide by it
  // unchecked.
  if (!entry.present || entry.duration == 0 || std::isnan(entry.duration)) return 0.0;
  return entry.duration;
}

const ClipTimeline* MixTimeline::linkedClip(const ClipTimeline& clip) const {
  const auto link = clipLinks_.find(&clip);
  const std::string& key = link != clipLinks_.end() ? link->second.linkKey : clip.mixData().linkMixRecordKey;
  if (key.empty()) return nullptr;
  const auto found =
      std::find_if(mainClips_.begin(), mainClips_.end(), [&](const ClipTimeline* c) { return c->mixData().key == key; });
  return found != mainClips_.end() ? *found : nullptr;
}

std::vector<EffectEntry*> MixTimeline::effectsOfClipAt(double beat, const ClipTimeline& clip) const {
  std::vector<EffectEntry*> entries;
  // A beat covers the stretch up to the next one: an effect from 4 to 8 is found at 3.5 and at 7,
  // but not at 3 or 8.
  forEachEffectOfClipAt(beat, clip, [&](EffectEntry& entry) { entries.push_back(&entry); });
  return entries;
}

std::vector<BeatSpan> MixTimeline::scratchSpansOf(const ClipTimeline& clip) const {
  std::vector<BeatSpan> spans;
  const auto found = effectsByClip_.find(&clip);
  if (found == effectsByClip_.end()) return spans;
  for (const EffectSpan& span : found->second) {
    // Spans come out ordered by start, as indexEffectsByClip stored them, and may overlap.
    if (span.entry->scratches()) spans.push_back({span.start, span.end});
  }
  return spans;
}

}  // namespace tessaro::audio_engine::timeline::runtime
