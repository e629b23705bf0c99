#pragma once
// One effect record (a transition side or a track effect) placed on one clip: where it sits in clip
// beats and mix beats, the tempo factor with which an outgoing clip is stretched across its
// transition, and the beat remaps that change what a clip beat plays while the effect acts.
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/model/effects/effect_record.h"
#include "engine/timeline/beats/beat_play_data.h"
#include "engine/timeline/effects/beat_remap.h"

namespace tessaro::audio_engine::timeline::runtime {

class ClipTimeline;
struct ScratchMotion;

// The data a clip beat plays, as the tempo remap fetches it.
using BeatLookup = std::function<std::optional<BeatPlayData>(double clipBeat)>;

// A range of beats [start, end).
struct BeatSpan {
  double start = 0.0;
  double end = 0.0;

  bool operator==(const BeatSpan&) const = default;
};

// The source point of a scratch: the data of the clip beat it belongs to, and that beat.
struct ScratchSourcePoint {
  BeatPlayData play;
  std::int32_t beat = 0;
};

class EffectEntry {
public:
  EffectEntry(const model::Effect& record, ClipTimeline& clip, bool ownSide, bool trackEffect, double duration);

  const model::Effect* record;
  ClipTimeline* clip;
  // True on the outgoing clip of a transition and for every track effect.
  bool ownSide;
  bool trackEffect;
  // Outgoing entry -> its incoming partner, and back.
  EffectEntry* next = nullptr;
  EffectEntry* previous = nullptr;
  std::vector<BeatRemap> remaps;
  double duration;
  double offset;
  // One per remap once the timeline is settled: a scratch remap's motion, null for other remaps.
  // Until then scratch queries work it out each time, since placement still moves the clip.
  std::vector<std::shared_ptr<const ScratchMotion>> scratchMotions;

  // The duration, negative and NaN values as 0.
  double span() const;
  double startInClip() const;
  double anchorMixBeat() const;
  double startMixBeat() const;
  double endMixBeat() const;
  // A clip beat measured from the clip's end cue.
  double beatAtFraction(double fraction) const;
  double localBeat(double mixBeat) const;
  bool hasActiveRemaps() const;
  // Some remap of the entry is a scratch: what its beats play depends on the scratch audio asked for.
  bool scratches() const;
  double tempoFactor() const;
  // What the outgoing clip plays at clip beat x while it is stretched across the transition; the
  // lookup fetches the data of other clip beats (the clip's mix map without one).
  std::optional<BeatPlayData> tempoRemap(double x, const std::optional<BeatPlayData>& source,
                                         const BeatLookup* lookup) const;

  // The remap operations; `remap` is one of this entry's remaps.
  bool applies(const BeatRemap& remap) const;
  std::optional<double> repeatPosition(const BeatRemap& remap, double x) const;
  std::optional<BeatPlayData> playData(const BeatRemap& remap, double x, ScratchAudio audio) const;
  std::optional<BeatSpan> scratchSpan(const BeatRemap& remap) const;
  bool isProfessional(const BeatRemap& remap) const;
  bool hasScratchMotion(const BeatRemap& remap) const;
  std::optional<ScratchSourcePoint> scratchSourcePoint(const BeatRemap& remap, const BeatSpan& span) const;
  std::optional<BeatPlayData> scratchPlayData(const BeatRemap& remap, double x, double end, ScratchAudio audio) const;
  // Works out every scratch remap's motion once, for the settled timeline's readers.
  void settleScratchMotions();

 private:
  ScratchMotion scratchMotionOf(const BeatRemap& remap) const;
};

// The beats of a transition's no-sync split s with duration x that lie before and after the split.
double splitBefore(std::int32_t split, double duration);
double splitAfter(std::int32_t split, double duration);

}  // namespace tessaro::audio_engine::timeline::runtime
