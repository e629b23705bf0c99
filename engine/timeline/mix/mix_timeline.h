#pragma once
// The runtime form of one project: the clips of the mix, the effects placed on them, the mix length,
// the bpm line, the mix beat map and the diagnostics that tell where the engine's mix differs from
// the stored records.
//
// Built only by settling, on one thread, in this order: construction, firstUpdatePass once,
// updatePass until placement and beat map stop changing, the scope, finalise. After finalise it is
// read-only and may be read from any thread.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/model/project/project.h"
#include "engine/protocol/options/render_scope.h"
#include "engine/timeline/beats/beat_map.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/effects/effect_entry.h"

namespace tessaro::audio_engine::timeline::runtime {

class LaneIndex;

// The clip and cue a sample clip is tied to.
struct ClipLink {
  std::string linkKey;
  std::string cueKey;

  bool operator==(const ClipLink&) const = default;
};

// A track effect as indexed on its clip: its start and end mix beats.
struct EffectSpan {
  EffectEntry* entry = nullptr;
  double start = 0.0;
  double end = 0.0;
};

struct BpmPoint {
  double beat = 0.0;
  double bpm = 0.0;

  bool operator==(const BpmPoint&) const = default;
};

class MixTimeline {
public:
  explicit MixTimeline(std::shared_ptr<const model::Project> project);
  ~MixTimeline();

  MixTimeline(const MixTimeline&) = delete;
  MixTimeline& operator=(const MixTimeline&) = delete;

  void firstUpdatePass();
  void updatePass();
  void setScope(std::optional<host::RenderScope> scope);
  void finalise();

  // Keeps each text once, in order of first report; drops reports once finalised.
  void report(const std::string& text);

  double secondsPerBeatAt(double beat) const;
  // The main clip a clip is tied to, or none.
  const ClipTimeline* linkedClip(const ClipTimeline& clip) const;
  // The track effects on the clip whose span overlaps the beat, last indexed first.
  std::vector<EffectEntry*> effectsOfClipAt(double beat, const ClipTimeline& clip) const;
  template <class Visit>
  void forEachEffectOfClipAt(double beat, const ClipTimeline& clip, Visit&& visit) const;
  // The mix-beat spans of the track effects on the clip that remap beats as a scratch.
  std::vector<BeatSpan> scratchSpansOf(const ClipTimeline& clip) const;

  const model::Project& project() const { return *project_; }
  const std::shared_ptr<const model::Project>& sharedProject() const { return project_; }
  bool isCanvasMode() const { return project_->isCanvasMode; }
  const std::vector<ClipTimeline*>& mainClips() const { return mainClips_; }
  const std::vector<ClipTimeline*>& sampleClips() const { return sampleClips_; }
  const std::vector<ClipTimeline*>& mainLaneClips() const { return mainLaneClips_; }
  const std::map<std::string, ClipTimeline*, std::less<>>& clipsByKey() const { return clipsByKey_; }
  const std::deque<ClipTimeline>& clipStore() const { return clipStore_; }
  const std::deque<EffectEntry>& effectStore() const { return effectStore_; }
  const std::vector<EffectEntry*>& trackEffectEntries() const { return trackEffectEntries_; }
  double mixLength() const { return mixLength_; }
  std::int32_t laneCount() const { return laneCount_; }
  const BeatMap& beatMap() const { return beatMap_; }
  const std::vector<BpmPoint>& bpmLine() const { return bpmLine_; }
  const std::vector<std::string>& diagnostics() const { return diagnostics_; }
  const std::map<const ClipTimeline*, ClipLink>& clipLinks() const { return clipLinks_; }
  const std::optional<host::RenderScope>& scope() const { return scope_; }
  const LaneIndex* laneIndex() const { return laneIndex_.get(); }
  bool isFinalised() const { return diagnosticsClosed_; }
  // The beat count that secondsPerBeatAt honours while the beat map is rebuilt.
  bool beatCountOverridden() const { return beatCountOverridden_; }
  std::uint64_t beatCountOverride() const { return beatCountOverride_; }
  // The beats for which secondsPerBeatAt can answer a length.
  std::size_t beatLengthCount() const;
  // The next scratch seed is scratchCount + 50.
  std::int32_t scratchCount() const { return scratchCount_; }

private:
  friend class BpmLineBuilder;

  void buildClips();
  void addClip(const std::string& key, const model::MixData* mixData, const model::Jingle* jingle,
               std::vector<ClipTimeline*>& list);
  void countLanes();
  void linkClips();
  void placeTransitions();
  void placeTrackEffects();
  void indexEffectsByClip();
  void resetClipCaches();
  void refreshFilledEffects();
  void layoutMainClips();
  void placeSampleClips();
  void setTimelineCue(ClipTimeline& clip, double start);
  double effectEnd(const EffectEntry& entry) const;
  void extendOverTrackEffects();
  void capMixLength();
  void leaveOutClipsPastMixBound();
  void rebuildBpmLine();
  void rebuildBeatMap();

  std::shared_ptr<const model::Project> project_;
  std::deque<ClipTimeline> clipStore_;
  std::vector<ClipTimeline*> mainClips_;
  std::vector<ClipTimeline*> sampleClips_;
  std::map<std::string, ClipTimeline*, std::less<>> clipsByKey_;
  std::deque<EffectEntry> effectStore_;
  std::vector<EffectEntry*> trackEffectEntries_;
  double mixLength_ = 0.0;
  BeatMap beatMap_;
  std::vector<BpmPoint> bpmLine_;
  std::vector<std::string> diagnostics_;
  std::int32_t laneCount_ = -1;
  std::uint64_t beatCountOverride_ = 0;
  bool beatCountOverridden_ = false;
  std::vector<ClipTimeline*> mainLaneClips_;
  std::unordered_map<const ClipTimeline*, std::vector<EffectSpan>> effectsByClip_;
  std::int32_t scratchCount_ = 0;
  std::int32_t timelineCueCount_ = 0;
  std::set<std::string, std::less<>> reportedDiagnostics_;
  bool diagnosticsClosed_ = false;
  std::unique_ptr<LaneIndex> laneIndex_;
  std::optional<host::RenderScope> scope_;
  std::map<const ClipTimeline*, ClipLink> clipLinks_;
  std::map<const ClipTimeline*, std::int32_t> sampleLanes_;
};

template <class Visit>
void MixTimeline::forEachEffectOfClipAt(double beat, const ClipTimeline& clip, Visit&& visit) const {
  const auto found = effectsByClip_.find(&clip);
  if (found == effectsByClip_.end()) return;
  const std::vector<EffectSpan>& spans = found->second;
  for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
    if (span->start < beat + 1 - 0.000001 && span->end > beat + 0.000001) visit(*span->entry);
  }
}

}  // namespace tessaro::audio_engine::timeline::runtime
