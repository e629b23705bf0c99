#pragma once
// Which stem segments of which source to separate, with which separation and in which order: for
// the mix beats about to play (driven by the clips' stem volume controls) and for the stem reads of
// an export's premix items. Segments already available are marked as requested without a request.
#include <cstdint>
#include <functional>
#include <optional>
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
  double sampleRate = 44100;
  bool everyClip = false;  // plan every playing clip whatever its stem controls say
};

// (key, stem type, segment) -> already available (cached or delivered).
using StemAvailability = std::function<bool(const std::string& key, std::int32_t stemType, std::int64_t segment)>;

struct SourceStemFacts {
  std::string key;
  std::int64_t sourceFrames = 0;
  std::int64_t usedEnd = 0;
  bool fullQuality = false;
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

SourceStemFacts sourceStemFacts(const schedule::ExportSchedule& schedule, std::size_t sourceIndex, double sampleRate);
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

}  // namespace tessaro::audio_engine::render
