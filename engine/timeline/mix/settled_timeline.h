#pragma once
// A project's mix timeline after settling: the update passes repeated until the placement of the
// clips and the mix beat map stop changing, the timeline finalised, and the summaries that the
// schedule, the control evaluator, live play and the export read copied out. Immutable once
// returned; it keeps the mix timeline (and through it the project) alive, so the pointers of its
// summaries stay valid for as long as it lives.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/project/project.h"
#include "engine/protocol/options/render_scope.h"
#include "engine/timeline/beats/beat_map.h"
#include "engine/timeline/mix/lane_index.h"
#include "engine/timeline/mix/mix_timeline.h"

namespace tessaro::audio_engine::timeline::runtime {

struct TransitionSummary {
  std::string effectKey;
  bool ownSide = false;
  bool disabled = false;
  std::int32_t bpmLineMode = 0;
  std::int32_t bpmLineNoSyncSplit = 0;
  double clipStart = 0.0;
  double mixStart = 0.0;
  // Negative values as 0.
  double duration = 0.0;
};

struct ClipSummary {
  std::string mixDataKey;
  std::string key;
  bool isSample = false;
  std::int32_t index = 0;
  std::int32_t lane = -1;
  double startBeat = 0.0;
  double length = 0.0;
  double startCue = 0.0;
  double endCue = 0.0;
  double startOffset = 0.0;
  std::int32_t mixMapBeats = 0;
  std::int32_t beatCount = 0;
  double offBeatOffset = 0.0;
  double leadIn = 0.0;
  bool quantized = true;
  double playStart = 0.0;
  double playEnd = 0.0;
  double audioDuration = 0.0;
  double bpm = 120.0;
  double audibleLength = 0.0;
  std::int32_t audioUse = 0;
  std::optional<TransitionSummary> startTransition;
  std::optional<TransitionSummary> endTransition;
  const ClipTimeline* clip = nullptr;
};

struct TrackEffectSummary {
  std::string effectKey;
  std::string clipKey;
  std::int32_t lane = 0;
  double offset = 0.0;
  double duration = 0.0;
  double anchorMixBeat = 0.0;
  double mixStart = 0.0;
  // Never before mixStart.
  double mixEnd = 0.0;
  const EffectEntry* entry = nullptr;
};

// What settling compares between passes.
struct PlacementSnapshot {
  std::vector<std::string> keys;
  std::vector<double> numbers;

  static PlacementSnapshot of(const MixTimeline& timeline);
  // Keys as strings, numbers byte for byte (so -0 differs from +0 and a NaN equals itself).
  bool operator==(const PlacementSnapshot& other) const;
};

struct SettledTimeline {
  std::vector<ClipSummary> clips;
  std::vector<ClipSummary> sampleClips;
  std::vector<TrackEffectSummary> trackEffects;
  double mixLength = 0.0;
  BeatMap beatMap;
  BeatMap scopeBeatMap;
  std::vector<BpmPoint> bpmLine;
  std::vector<std::string> diagnostics;
  std::int32_t passes = 0;
  bool settled = false;
  std::shared_ptr<const MixTimeline> mix;

  const MixTimeline& mixTimeline() const { return *mix; }
  const host::RenderScope* scope() const;
  LanePlay playAt(std::int32_t lane, double beat, ScratchAudio audio) const;
  // Exactly 13 answers, one per clip lane 0 to 12.
  void playAllLanesAt(double beat, ScratchAudio audio, std::vector<LanePlay>& out) const;
  std::optional<BeatPlayData> beatOfClip(const ClipSummary& summary, double clipBeat) const;
};

inline constexpr std::int32_t maxUpdatePasses = 8;

SettledTimeline settleMixTimeline(std::shared_ptr<const model::Project> project,
                                  std::optional<host::RenderScope> scope);

}  // namespace tessaro::audio_engine::timeline::runtime
