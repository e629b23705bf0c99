#pragma once
// Planning the scratch passages of a schedule into scratch jobs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/render/scratch/scratch_job.h"
#include "engine/schedule/controls/control_source.h"
#include "engine/schedule/export_schedule.h"
#include "engine/scratch/audio/stem_levels.h"
#include "engine/timeline/clips/scratch_timeline.h"

namespace tessaro::audio_engine::render {

// What planning gathers from the schedule for buildScratchJob.
struct ScratchRequest {
  std::string sourceKey;
  std::int32_t channel = 0;
  double sampleRate = 44100.0;
  bool flipped = false;
  double easing = 1.0;
  double msPerUnit = 33.66;
  std::string scratchProfile = "classic";
  double scratchDurationBeats = 0.0;
  std::string dna;
  // First and end mix beat of the passage.
  std::optional<std::pair<double, double>> interval;
  timeline::runtime::ScratchTimeline timeline;
  std::int32_t clipChannel = 0;
  double recordOffset = 0.0;
  // The clip's stems are typed: a read leaves the plain source's own entry out.
  bool hasStems = false;
};

// (channel, beat, control id) -> the control's value, -1 when unset.
using StemControl = std::function<double(std::int32_t channel, double beat, std::int32_t control)>;

// Plans scratch entry `index`; std::out_of_range for an entry, clip source or scratch remap that
// the schedule does not hold.
ScratchJob planScratch(const schedule::ExportSchedule& schedule, std::size_t index,
                       const schedule::ControlSource& controls);
ScratchJob buildScratchJob(const ScratchRequest& request, const StemControl& stemControl);
// The seven stem levels of the clip's channel at a beat.
scratch::StemLevels stemControlsAt(const StemControl& stemControl, std::int32_t channel, double beat);
// The stem segments the job's reads need (none for plain reads and the plain source's entries).
std::vector<StemRead> scratchStemReads(const ScratchJob& job);

}  // namespace tessaro::audio_engine::render
