#pragma once
// Builds the export schedule of a settled project over a range of mix beats.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/schedule/export_schedule.h"
#include "engine/schedule/stretch/plan_cache_state.h"
#include "engine/schedule/stretch/stretch_segments.h"
#include "engine/timeline/mix/lane_index.h"

namespace tessaro::audio_engine::model {
struct Project;
}

namespace tessaro::audio_engine::timeline::runtime {
struct SettledTimeline;
struct ClipSummary;
class EffectEntry;
}  // namespace tessaro::audio_engine::timeline::runtime

namespace tessaro::audio_engine::schedule {

class ControlSource;

// Stops with std::invalid_argument when the stretched channels cannot fit below the stream cache's
// backup channels. A plan cache in the options is held locked for the whole build.
ExportSchedule buildExportSchedule(const model::Project& project, const timeline::runtime::SettledTimeline& settled,
                                   const ControlSource& controls, const PlanOptions& options);

namespace detail {

struct ClipStretchState {
  bool computed = false;
  std::vector<StretchSegment> segments;
  bool anyActive = false;
  double outputEnd = 0.5;
  bool started = false;
};

// A control that planBeat asks of one clip on every beat: whether it is the same on every beat, and
// then its value.
struct SteadyControl {
  bool checked = false;
  std::int32_t lane = 0;
  std::optional<double> value;
};

class Builder {
 public:
  Builder(PlanCache::State* cache, const model::Project& project, const timeline::runtime::SettledTimeline& settled,
          const ControlSource& controls, const PlanOptions& options);

  ExportSchedule build();

  // Planning beat by beat: start, then planNext until it answers false, then finish.
  void start();
  // Plans the next beat of the range; false once the range has no more.
  bool planNext();
  // Collects the source files.
  void finish();
  // Lets go of the beats before `beat` (an index among all planned) and of their notes.
  void release(std::uint64_t beat);
  // Plans the range again from its first beat, with the clip sources, conversations, scratches
  // and diagnostics as the first pass left them: its beats and notes are those of the first pass.
  void replay();
  ExportSchedule& schedule() { return schedule_; }
  const ExportSchedule& schedule() const { return schedule_; }

  void addClipSource(const timeline::runtime::ClipSummary& summary);
  ClipStretchState& stretchStateOf(std::uint64_t source);
  void lookAhead(std::int32_t beat);
  void startStretcher(std::uint64_t source, std::int32_t clipBeat);
  void planBeat(std::int32_t beat);
  void pushLaneStep(std::int32_t lane);
  void addNote(std::uint64_t source, std::int32_t lane, double start, double sourcePosition, double sustain,
               double releaseLength, double velocity, std::int32_t channel, double rate);
  void registerScratch(std::uint64_t source, std::int32_t scratch);
  const std::vector<timeline::runtime::LanePlay>& laneResultsAt(std::int32_t beat);
  // controls_.value(lane, beatOf(), control, fallback, clip) of the clip source's clip, asked once
  // for a control that is steady on it.
  template <class BeatOf>
  double clipControl(std::vector<SteadyControl>& steady, std::uint64_t source, std::int32_t lane, const BeatOf& beatOf,
                     std::int32_t control, double fallback);

 private:
  struct LaneQuery {
    std::optional<std::int32_t> beat;
    std::vector<timeline::runtime::LanePlay> lanes;
    // The lanes that play a whole clip beat inside their clip source's segments, in lane order:
    // (clip source, clip beat), for the look-ahead.
    std::vector<std::pair<std::uint64_t, std::int32_t>> segmentBeats;
  };
  struct ScratchSource {
    const timeline::runtime::EffectEntry* entry = nullptr;
    std::uint64_t remapIndex = 0;
  };

  StemFactors factorsOf(const ClipSource& source) const;
  std::uint64_t clipSourceOf(const timeline::runtime::ClipTimeline* clip) const;
  std::optional<std::uint64_t> findClipSource(const timeline::runtime::ClipTimeline* clip) const;
  LaneQuery& laneQueryAt(std::int32_t beat);
  void collectSourceFiles();
  double beatAt(double seconds) const;
  // beatAt rounded to a thousandth; the last answer is kept, for the lanes of a beat ask alike.
  double roundedBeatAt(double seconds);

  PlanCache::State* cache_;
  const model::Project& project_;
  const timeline::runtime::SettledTimeline& settled_;
  const timeline::runtime::BeatMap& beatMap_;
  const ControlSource& controls_;
  double blockSeconds_;
  double halfBlocks_;
  double lead_;
  ExportSchedule schedule_;
  std::unordered_map<const timeline::runtime::ClipTimeline*, std::uint64_t> clipIndex_;
  std::map<std::string, std::int32_t, std::less<>> audioIndex_;
  std::map<std::int32_t, ScratchSource> scratchTable_;
  std::set<std::int32_t> registeredScratches_;
  // The audio keys that notes read directly, in the order first read.
  std::vector<std::string> directKeys_;
  std::set<std::string, std::less<>> directKeySet_;
  // Per clip source: its audio key is among the direct keys.
  std::vector<bool> directKeyNoted_;
  std::vector<ClipStretchState> states_;
  // Per clip source: the stems switch and the slicer switch.
  std::vector<SteadyControl> steadyStemsOn_;
  std::vector<SteadyControl> steadySlicer_;
  double timeOffset_ = 0;
  double previousWindowEnd_ = -1;
  double beatLength_ = 0;
  double shortestLaneBeat_ = 0;
  double windowStart_ = 0;
  double windowEnd_ = 0;
  double lastNoteEnd_ = 0;
  BeatPlan* current_ = nullptr;
  std::array<LaneQuery, 8> laneQueries_;
  std::optional<std::pair<double, double>> roundedBeat_;
  std::vector<std::pair<std::uint64_t, std::int32_t>> pending_;
  std::int64_t next_ = 0;
  bool ended_ = false;
  bool replaying_ = false;
};

}  // namespace detail
}  // namespace tessaro::audio_engine::schedule
