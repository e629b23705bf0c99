/*
 * Runs update passes on one mix timeline and compares a snapshot of each with the one before,
 * stopping at the first equal pair or at the pass limit. The render scope is set only after the
 * passes, so it has no part in the placement they settle on. The finalised timeline is then copied
 * into summaries. Later questions about what plays at a beat go back to the timeline itself,
 * through its lane index or its clips by key.
 */
#include "engine/timeline/mix/settled_timeline.h"

#include <bit>
#include <cstring>

#include "engine/core/math/js_number_conversions.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

// The mixStart here is the entry's anchorMixBeat. A TrackEffectSummary keeps that value in a field
// of its own and takes mixStart from startMixBeat, so the two fields are not interchangeable.
TransitionSummary transitionOf(const EffectEntry& entry) {
  TransitionSummary summary;
  summary.effectKey = entry.record->key;
  summary.ownSide = entry.ownSide;
  summary.disabled = entry.record->isDisabled;
  summary.bpmLineMode = entry.record->bpmLineMode;
  summary.bpmLineNoSyncSplit = entry.record->bpmLineNoSyncSplit;
  summary.clipStart = entry.startInClip();
  summary.mixStart = entry.anchorMixBeat();
  summary.duration = entry.span();
  return summary;
}

ClipSummary summaryOf(const ClipTimeline& clip) {
  ClipSummary summary;
  summary.mixDataKey = clip.mixData().key;
  summary.key = clip.key();
  summary.isSample = clip.isSample();
  summary.index = clip.index();
  summary.lane = clip.lane;
  summary.startBeat = clip.startBeat;
  summary.length = clip.lengthInBeats();
  summary.startCue = clip.cueBeat(0);
  summary.endCue = clip.cueBeat(1);
  summary.startOffset = clip.startOffset();
  summary.mixMapBeats = clip.mixMapBeats();
  summary.beatCount = clip.beatCount();
  summary.offBeatOffset = clip.offBeatOffset();
  summary.leadIn = clip.leadIn();
  summary.quantized = clip.isQuantized();
  // A main clip plays from its lead-in on, a sample clip from its start beat: at beat 48 with a
  // lead-in of 4 they begin at 44 and 48. The lead-in must already be in the summary here.
  summary.playStart = clip.isSample() ? clip.startBeat : clip.startBeat - summary.leadIn;
  summary.playEnd = clip.startBeat + summary.length + summary.offBeatOffset;
  summary.audioDuration = clip.audioDuration();
  summary.bpm = clip.bpm();
  summary.audibleLength = clip.audibleLength();
  summary.audioUse = clip.audioUse;
  if (clip.startTransition != nullptr) summary.startTransition = transitionOf(*clip.startTransition);
  if (clip.endTransition != nullptr) summary.endTransition = transitionOf(*clip.endTransition);
  summary.clip = &clip;
  return summary;
}

TrackEffectSummary summaryOf(const EffectEntry& entry) {
  TrackEffectSummary summary;
  summary.effectKey = entry.record->key;
  summary.clipKey = entry.clip->key();
  summary.lane = entry.clip->lane;
  summary.offset = entry.offset;
  summary.duration = entry.span();
  summary.anchorMixBeat = entry.anchorMixBeat();
  summary.mixStart = entry.startMixBeat();
  // An end before the start gives an empty span: start 44 and end 40 make mixEnd 44.
  summary.mixEnd = jsmath::max(entry.endMixBeat() - summary.mixStart, 0) + summary.mixStart;
  summary.entry = &entry;
  return summary;
}

}  // namespace

PlacementSnapshot PlacementSnapshot::of(const MixTimeline& timeline) {
  PlacementSnapshot snapshot;
  const std::vector<ClipTimeline*>& mainClips = timeline.mainClips();
  const std::vector<ClipTimeline*>& sampleClips = timeline.sampleClips();
  snapshot.keys.reserve(mainClips.size() + sampleClips.size());
  // Three numbers for each clip, one for the mix length and two for each beat: 2 clips and 112
  // beats make 6 + 1 + 224 = 231.
  snapshot.numbers.reserve(3 * (mainClips.size() + sampleClips.size()) + 1 + 2 * timeline.beatMap().entries.size());
  for (const std::vector<ClipTimeline*>* list : {&mainClips, &sampleClips}) {
    for (const ClipTimeline* clip : *list) {
      snapshot.keys.push_back(clip->key());
      snapshot.numbers.push_back(clip->lane);
      snapshot.numbers.push_back(clip->startBeat);
      snapshot.numbers.push_back(clip->lengthInBeats());
    }
  }
  snapshot.numbers.push_back(timeline.mixLength());
  for (const BeatEntry& entry : timeline.beatMap().entries) {
    // Absent beats are written as -1, so whatever values they still hold cannot keep two passes
    // from being equal.
    snapshot.numbers.push_back(entry.present ? entry.seconds : -1);
    snapshot.numbers.push_back(entry.present ? entry.duration : -1);
  }
  return snapshot;
}

// The sizes are compared first so that memcmp stays inside both arrays. With a plain number
// comparison a NaN mix length would differ from itself, and such a project would never settle.
bool PlacementSnapshot::operator==(const PlacementSnapshot& other) const {
  return keys == other.keys && numbers.size() == other.numbers.size() &&
         (numbers.empty() || std::memcmp(numbers.data(), other.numbers.data(), numbers.size() * sizeof(double)) == 0);
}

const host::RenderScope* SettledTimeline::scope() const { return mix->scope() ? &*mix->scope() : nullptr; }

LanePlay SettledTimeline::playAt(std::int32_t lane, double beat, ScratchAudio audio) const {
  return mix->laneIndex()->playAt(lane, beat, audio);
}

void SettledTimeline::playAllLanesAt(double beat, ScratchAudio audio, std::vector<LanePlay>& out) const {
  // Lane 12 is the highest that placeSampleClips gives out.
  constexpr std::int32_t clipLanes = 13;
  out.resize(clipLanes);
  const LaneIndex& index = *mix->laneIndex();
  for (std::int32_t lane = 0; lane < clipLanes; ++lane) index.playInto(lane, beat, audio, out[static_cast<std::size_t>(lane)]);
}

// The clip is looked up by the summary's key, and a key the timeline does not know gives no
// answer.
std::optional<BeatPlayData> SettledTimeline::beatOfClip(const ClipSummary& summary, double clipBeat) const {
  const auto found = mix->clipsByKey().find(summary.key);
  if (found == mix->clipsByKey().end()) return std::nullopt;
  return found->second->getBeat(clipBeat, false, ScratchAudio::clip);
}

SettledTimeline settleMixTimeline(std::shared_ptr<const model::Project> project, std::optional<host::RenderScope> scope) {
  auto mix = std::make_shared<MixTimeline>(std::move(project));
  mix->firstUpdatePass();
  SettledTimeline settled;
  PlacementSnapshot first;
  PlacementSnapshot previous;
  for (std::int32_t pass = 1; pass <= maxUpdatePasses; ++pass) {
    mix->updatePass();
    settled.passes = pass;
    PlacementSnapshot snapshot = PlacementSnapshot::of(*mix);
    // Copied, because the snapshot itself is moved into previous at the end of the pass.
    if (pass == 1) first = snapshot;
    // Pass 1 has nothing to be compared with, so the earliest a timeline can settle is pass 2.
    if (pass >= 2 && snapshot == previous) {
      settled.settled = true;
      break;
    }
    previous = std::move(snapshot);
  }
  // After the break previous still holds the settled state. Snapshots A, B, B stop at pass 3 and
  // are reported, as B differs from A; A, A stop at pass 2 without a report.
  if (settled.settled && !(previous == first)) {
    mix->report(
        "placement depends on the previous beat map: a single update pass (a fresh load) gives another timeline than "
        "the settled app");
  }
  // The timeline of the last pass is still finalised and returned, with settled left false.
  if (!settled.settled) {
    mix->report("placement and beat map still change after " + std::to_string(maxUpdatePasses) + " update passes");
  }
  mix->setScope(std::move(scope));
  mix->finalise();
  for (const ClipTimeline* clip : mix->mainClips()) settled.clips.push_back(summaryOf(*clip));
  for (const ClipTimeline* clip : mix->sampleClips()) settled.sampleClips.push_back(summaryOf(*clip));
  for (const EffectEntry* entry : mix->trackEffectEntries()) settled.trackEffects.push_back(summaryOf(*entry));
  settled.mixLength = mix->mixLength();
  settled.beatMap = mix->beatMap();
  settled.scopeBeatMap = mix->beatMap().withOverride(mix->scope() ? mix->scope()->beatTiming : nullptr);
  settled.bpmLine = mix->bpmLine();
  // Read after finalising and summarising, so that anything reported during those steps is
  // included.
  settled.diagnostics = mix->diagnostics();
  // Moved last, since the lines above still read through this pointer.
  settled.mix = std::move(mix);
  return settled;
}

}  // namespace tessaro::audio_engine::timeline::runtime
