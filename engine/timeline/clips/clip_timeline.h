#pragma once
// One clip of the mix: a mix track (a mixData record of the mix list) or a sample clip (a jingles
// record with its mixData record). It holds the clip's beat grid, mix map and cues, repaired where
// the records are incomplete, and answers where and how the clip plays.
//
// Built and laid out on one thread; the update passes set its lane, start, audio use and
// transitions. Its caches are filled lazily until the mix timeline is finalised, which fills every
// one of them; from then on reads never write, so any number of threads may read the clip.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/records/audio_record.h"
#include "engine/model/records/automation_record.h"
#include "engine/model/records/jingle_record.h"
#include "engine/model/records/mix_data_record.h"
#include "engine/timeline/beats/beat_play_data.h"
#include "engine/timeline/effects/effect_entry.h"
#include "engine/timeline/mix/mix_limits.h"

namespace tessaro::audio_engine::timeline::runtime {

class MixTimeline;
struct BeatTable;

struct Beat {
  // The first beat numbered 0 anchors the grid.
  std::int32_t number = 0;
  // Source seconds.
  double time = 0.0;
  // endBeatKind marks the end beat that construction appends.
  std::int32_t kind = 0;
  std::int32_t carried = 0;

  static constexpr std::int32_t endBeatKind = 65536;
};

// Which source seconds play on one clip beat (the mixData "mixMap" element).
using MixMapEntry = model::MixMapEntry;

struct Cue {
  // Clip beat; -1 for a cue created empty.
  double beat = -1.0;
  std::int32_t type = 0;
  std::string cueKey;

  // A timeline cue's type; with beat -1 such a cue is a free slot.
  static constexpr std::int32_t timelineCue = 4;
};

// Entry i belongs to clip beat startOffset + i and plays during mix beat startBeat + i.
struct SamplePlanEntry {
  double clipBeat = 0.0;
  double wrappedBeat = 0.0;
  double sourceTime = 0.0;
  double sourceDuration = 0.0;
  std::int32_t sourceBeat = 0;
  double tempoFactor = 1.0;
  std::int32_t stepBeats = 1;
  std::int32_t stepsPerBeat = 1;
};
using SamplePlan = std::vector<SamplePlanEntry>;

// What plays on one beat of the clip, from its first audible beat to its end.
struct RenderBeat {
  double clipBeat = 0.0;
  std::optional<BeatPlayData> play;
  double time = 0.0;
  double duration = 0.0;
  std::int32_t sourceBeat = 0;
  bool hasPlay = false;
  double stepBeat = 0.0;
  bool hasStepBeat = false;
  std::int32_t stepBeats = 1;
  std::int32_t stepsPerBeat = 1;
  // No play data, or a duration of 0 or less.
  bool skip = true;
};
using RenderBeats = std::vector<RenderBeat>;

// Mix-beat ranges in which the clip's source runs at the mix clock, at most two.
struct NonSyncRanges {
  std::array<BeatSpan, 2> ranges{};
  std::size_t count = 0;

  const BeatSpan* begin() const { return ranges.data(); }
  const BeatSpan* end() const { return ranges.data() + count; }
};

class ClipTimeline {
public:
  // Copies the records' beat grid, mix map and cues and repairs them, reporting through the mix.
  ClipTimeline(MixTimeline& mix, const model::MixData& mixData, const model::Audio& audio,
               const model::Jingle* jingle, std::string key, std::int32_t index);

  ~ClipTimeline();
  ClipTimeline(const ClipTimeline&) = delete;
  ClipTimeline& operator=(const ClipTimeline&) = delete;

  // Links to the records; the jingle is none for a mix track.
  MixTimeline& mix() const { return *mix_; }
  const model::MixData& mixData() const { return *mixData_; }
  const model::Audio& audio() const { return *audio_; }
  const model::Jingle* jingle() const { return jingle_; }
  bool isSample() const { return jingle_ != nullptr; }
  const std::string& key() const { return key_; }
  std::int32_t index() const { return index_; }

  // Layout, set by the mix timeline's passes.
  std::int32_t audioUse = 0;
  std::int32_t lane = -1;
  // The mix beat at which the clip's beat 0 plays.
  double startBeat = 0.0;
  double repeatCount = 1.0;
  // Past the mix's bound nothing plays: the settled mix leaves such a clip out.
  bool startsPastMixBound() const { return startBeat >= maxMixBeats; }
  EffectEntry* startTransition = nullptr;
  EffectEntry* endTransition = nullptr;

  std::vector<Beat> beats;
  std::vector<MixMapEntry> mixMap;
  // Cue 0 is the start cue, cue 1 the end cue.
  std::vector<Cue> cues;
  double unquantizedStartTime = 0.0;
  double unquantizedEndTime = 0.0;
  const model::Automation* bpmAutomation = nullptr;

  // Tempo and grid.
  double bpm() const;
  double audioBpm() const;
  std::int32_t mixMapBeats() const;
  std::int32_t beatCount() const;
  double audioDuration() const;
  double offBeatOffset() const;
  std::int32_t zeroBeatIndex() const;
  bool isQuantized() const;
  // A quantized sample clip: the clips that keep a sample plan.
  bool isQuantizedSample() const { return isSample() && isQuantized(); }
  void setCue(std::size_t index, double beat);
  void resetCaches();

  // Positions and lengths.
  double startOffset() const;
  double cueBeat(std::size_t index) const;
  // The clip's last beat counted from its start offset: the end cue's case of cueBeat.
  double relativeEndBeat() const { return cueBeat(1); }
  double startCueTime() const;
  double preStartBeats() const;
  double secondsPerClipBeat(double clipBeat) const;
  double unquantizedLength() const;
  double lengthInBeats() const;
  double leadIn() const;
  double silentTail() const;
  double audibleLength() const;
  NonSyncRanges nonSyncRanges() const;
  double medianBeatSeconds() const;

  // Beat lookup. x counts clip beats from startOffset.
  std::optional<BeatPlayData> getBeat(double x, bool mapOnly, ScratchAudio audio) const;
  std::optional<BeatPlayData> mixMapAt(double clipBeat) const;
  std::optional<double> playableBeat(double clipBeat) const;
  std::optional<SamplePlanEntry> samplePlanEntryAt(double clipBeat) const;
  std::optional<BeatPlayData> nonSyncPlayData(double x, const std::optional<BeatPlayData>& base) const;
  // The end transition's view of this clip's beats for its tempo remap.
  BeatLookup endTransitionLookup(ScratchAudio audio) const;

  // Sample plans, render beats and the beat table.
  std::shared_ptr<const SamplePlan> samplePlan() const;
  std::shared_ptr<const RenderBeats> renderBeats() const;
  bool isIdentityRender() const;
  double toRenderBeat(double x) const;
  double fromRenderBeat(double x) const;
  bool isRemapped() const;
  double remapBeat(double x) const;
  double remapBeatFromStart(double x) const { return remapBeat(x) + startOffset(); }
  double mixToRenderBeat(double x) const;
  std::vector<double> mixBeatsAtSourceTime(double seconds) const;

  // Fills every lazily computed value a reader can reach (the mix timeline's finalise).
  void fillCaches() const;
  // Once finalised: false when what the clip's beats play is the same with either scratch audio
  // (no transition or track effect of the clip scratches).
  bool followsScratchAudio() const;
  // A sample clip repeats as its jingles record asks, but for no more beats than the rest of the mix
  // it plays over (and at least once through).
  void limitRepeats(double restOfMix);

private:
  struct Caches;

  void buildDefaultCues();
  void takeCuesFromBeatGrids();
  void appendEndBeat();
  void repairMixMap();
  void repairUnquantizedTimes();

  double computeLength() const;
  std::shared_ptr<const SamplePlan> buildSamplePlan() const;
  RenderBeats buildRenderBeats() const;
  BeatTable buildBeatTable(const RenderBeats& renderBeats) const;
  // The cached value when it is current, else one computed now, kept alive by the holder (and
  // stored in the cache unless the mix timeline is finalised).
  const SamplePlan* currentPlan(std::shared_ptr<const SamplePlan>& holder) const;
  const RenderBeats& currentRenderBeats(std::shared_ptr<const RenderBeats>& holder) const;
  const BeatTable& currentBeatTable(std::shared_ptr<const BeatTable>& holder) const;
  bool frozen() const;
  // The render beat that holds getBeat(x, false, audio) once the mix timeline is finalised, or null.
  const RenderBeat* settledRenderBeat(double x, ScratchAudio audio) const;
  // The source time at which whole clip beat `position` of an unquantized clip starts.
  double unquantizedPosition(double position) const;
  // Beats beyond the mapped beats of transitions whose tempos do not sync.
  std::optional<BeatPlayData> noSyncExtension(double e, const std::optional<BeatPlayData>& base,
                                              ScratchAudio audio) const;

  MixTimeline* mix_;
  const model::MixData* mixData_;
  const model::Audio* audio_;
  const model::Jingle* jingle_;
  std::string key_;
  std::int32_t index_;
  std::unique_ptr<Caches> caches_;
};

// 60 / bpm, with a bpm that is not finite or outside 20 to 500 counting as 120.
double secondsPerBeatOfBpm(double bpm);

}  // namespace tessaro::audio_engine::timeline::runtime
