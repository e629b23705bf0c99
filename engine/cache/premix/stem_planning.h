#pragma once
// Which stem segments of which source to separate, with which separation and in which order: for
// the mix beats about to play (driven by the clips' stem volume controls) and for the stem reads of
// an export's premix items. Segments already available are marked as requested without a request.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/cache/premix/stems_plan_state.h"
#include "engine/schedule/controls/control_source.h"
#include "engine/schedule/export_schedule.h"
#include "engine/timeline/clips/clip_timeline.h"

namespace tessaro::audio_engine::render {

struct StemPlanOptions {
  std::int32_t window = 0;  // beats
  bool noFast = false;
  bool noFastEither = false;  // both forbid the fast separation
  bool vocalsThroughInstrumental = false;  // type 2 is separated by the instrumental model
  bool everyClip = false;  // plan every playing clip whatever its stem controls say
};

// (key, stem type, segment) -> already available (cached or delivered).
using StemAvailability = std::function<bool(const std::string& key, std::int32_t stemType, std::int64_t segment)>;

struct SourceStemFacts {
  std::string key;
  std::int64_t sourceFrames = 0;
  std::int64_t usedEnd = 0;
  bool fullQuality = false;
  double sampleRate = 44100;  // the rate the frames count at, the source's
};

struct StemRequest {
  std::string key;
  std::int32_t stemType = 0;
  std::int32_t model = 0;
  std::int64_t firstFrame = 0;
  std::int64_t frames = 0;
  std::int64_t sourceFrames = 0;
  std::int64_t one = 1;
  std::int32_t beat = 0;
  double sampleRate = 44100;  // the rate the frames count at, the source's
  bool operator==(const StemRequest&) const = default;
};

struct StemReadSpan {
  std::int32_t channel = 0;
  std::int64_t firstFrame = 0;
  std::int64_t frames = 0;
  double beat = 0;
};

struct SegmentRange {
  std::int64_t firstFrame = 0;
  std::int64_t frames = 0;
  std::int32_t stemType = 0;
};

struct SegmentCover {
  std::int64_t firstFrame = 0;
  std::int64_t length = 0;
};

// The separation model of a stem type under the options.
std::int32_t stemModel(std::int32_t stemType, const StemPlanOptions& options);

// Frames count at the clip source's rate, the rate its audio and its stems are read at.
SourceStemFacts sourceStemFacts(const schedule::ExportSchedule& schedule, std::size_t sourceIndex);
// The frame after the last one the clip plays, with at least 0.25 s of margin, at most cap.
std::int64_t usedEndFrame(const timeline::runtime::ClipTimeline& clip, std::int64_t cap, double sampleRate);
double secondsPerBeat(const timeline::runtime::ClipTimeline& clip);
SegmentCover segmentCover(std::int64_t firstFrame, std::int64_t endFrame, std::int64_t spanEnd);
// stemType goes in and may come out as "stems-fast".
std::optional<SegmentRange> planSegments(StemsPlanState& state, const StemAvailability& availability,
                                         const std::string& key, std::int32_t& stemType, bool fastAllowed,
                                         SegmentCover range, std::int64_t endFrame, std::int64_t sourceFrames,
                                         std::int64_t spanEnd);
std::optional<StemRequest> planSpan(const SourceStemFacts& facts, const StemReadSpan& span,
                                    const StemPlanOptions& options, const StemAvailability& availability,
                                    StemsPlanState& state);
std::vector<StemRequest> planExportReads(const schedule::ExportSchedule& schedule, const StemPlanOptions& options,
                                         const StemAvailability& availability, StemsPlanState& state);
std::vector<StemRequest> planWindow(const schedule::ExportSchedule& schedule, const schedule::ControlSource& controls,
                                    std::int32_t firstBeat, const StemPlanOptions& options,
                                    const StemAvailability& availability, StemsPlanState& state);

// The clip sources of a schedule by their clip, the audio keys a typed jingle plays at full quality,
// and each clip's used end once asked for (it walks all the clip's beats). The builder lists every
// clip source before it plans a beat, so one look at a schedule planned beat by beat serves all its
// beats; the schedule must outlive it.
class StemClipSources {
 public:
  explicit StemClipSources(const schedule::ExportSchedule& schedule);
  const schedule::ClipSource* sourceOf(const timeline::runtime::ClipTimeline* clip) const;
  bool fullQuality(const std::string& key) const { return fullQuality_.contains(key); }
  std::int64_t usedEnd(const timeline::runtime::ClipTimeline& clip, std::int64_t cap, double sampleRate) const;

 private:
  std::map<const timeline::runtime::ClipTimeline*, const schedule::ClipSource*> sourceOf_;
  std::set<std::string> fullQuality_;
  mutable std::map<const timeline::runtime::ClipTimeline*, std::int64_t> usedEnds_;
};

// What the clips playing in one planned beat need, as planWindow plans each beat of its window;
// appended to `requests`.
void planBeatStems(const schedule::BeatPlan& record, const schedule::ControlSource& controls,
                   const StemClipSources& sources, const StemPlanOptions& options, const StemAvailability& availability,
                   StemsPlanState& state, std::vector<StemRequest>& requests);

}  // namespace tessaro::audio_engine::render
