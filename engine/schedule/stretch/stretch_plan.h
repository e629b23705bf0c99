#pragma once
// The stretch conversation of one clip: which runs of clip beats the stretcher serves, and the
// requests that say which source frames to read, where their output lands and what to mix in.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/schedule/stretch/conversation_plan.h"
#include "engine/schedule/plan_options.h"
#include "engine/schedule/stretch/source_read.h"
#include "engine/schedule/beats/stems_clip.h"
#include "engine/schedule/stretch/stretch_request.h"
#include "engine/schedule/stretch/stretch_run.h"
#include "engine/schedule/stretch/stretch_segment.h"

namespace tessaro::audio_engine::schedule {

// (first frame, frame count, segment) -> what to read.
using ReadFunction = std::function<SourceRead(std::int32_t first, std::int32_t count, std::int32_t segment)>;

// The runs of active segments; gaps of up to three inactive beats after the clip's first five beats
// stay inside a run. Every segment inside a run is marked active.
std::vector<StretchRun> stretchRuns(std::vector<StretchSegment>& segments);
// The first run that reaches the beat; the run count when none does.
std::uint64_t runIndexAt(const std::vector<StretchRun>& runs, std::int32_t clipBeat);
// As runIndexAt, splitting the run so that a stretcher can start prerollBeats before the beat.
std::uint64_t splitRunsAt(std::vector<StretchRun>& runs, std::int32_t clipBeat, std::int32_t prerollBeats);

// The requests of the plan's runs from its run cursor on. audioSeconds is the audio's length;
// leadRequest, when given, receives the request for the first served segment alone when the first
// run begins with pre-roll.
std::vector<StretchRequest> planRequests(const ConversationPlan& plan, const ReadFunction& read, double audioSeconds,
                                         bool leadInReads, std::optional<StretchRequest>* leadRequest);

// The read function of a conversation over the clip's stem volumes.
ReadFunction makeReadFunction(detail::StemsClip clip, std::vector<StretchSegment> segments, double sampleRate,
                              StemFactors factors);

}  // namespace tessaro::audio_engine::schedule
