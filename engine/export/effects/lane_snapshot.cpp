/*
 * Describes lane jobs for the trace in two steps. First laneSnapshots notes the buffers and the
 * synth time, or returns nothing when audio taps are off or the time is outside the window. Then
 * laneReport measures whatever those buffers hold at that moment, so the same snapshots serve
 * before and after in-place processing. The buffers must stay alive until the last report is made.
 */
#include "engine/export/effects/lane_snapshot.h"

#include "engine/core/trace/json_members.h"
#include "engine/core/signal/signal_taps.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/export/effects/timed_effects_host.h"

namespace tessaro::audio_engine::exporter {
namespace {

// A null list gives the same "[]" as an empty one, because the loop condition tests the pointer
// before it asks for the size.
std::string parameterChanges(const std::vector<synth::ParameterChange>* changes) {
  std::string array = "[";
  for (std::size_t index = 0; changes != nullptr && index < changes->size(); ++index) {
    const synth::ParameterChange& change = (*changes)[index];
    std::string member;
    core::appendJsonString(member, "name", change.parameterName);
    core::appendJsonString(member, "id", change.hasParameterId ? change.parameterId : std::string());
    core::appendJsonString(member, "plugin", change.hasPluginId ? change.pluginId : std::string());
    core::appendJsonNumber(member, "value", change.value);
    array += (index == 0 ? "{" : ",{") + member + "}";
  }
  return array + "]";
}

std::string multiEffects(const std::vector<std::string>* instances) {
  std::string array = "[";
  if (instances != nullptr) {
    for (std::size_t index = 0; index < instances->size(); ++index) {
      if (index > 0) array += ",";
      array += "\"" + (*instances)[index] + "\"";
    }
  }
  return array + "]";
}

}  // namespace

std::vector<LaneSnapshot> laneSnapshots(std::span<const synth::LaneJob> jobs) {
  // The cheap mode test comes first, so an ordinary run pays neither for the time lookup nor for
  // an allocation.
  if (core::trace::mode() != core::trace::Mode::traceWithTaps) return {};
  const double time = core::trace::threadSynthTime();
  if (!core::trace::inWindow(time)) return {};
  std::vector<LaneSnapshot> snapshots;
  snapshots.reserve(jobs.size());
  // Stores the job's pointers, not the samples, and gives the lanes of one batch the same time, so
  // their taps line up.
  for (const synth::LaneJob& job : jobs) snapshots.push_back({job.lane, job.left, job.right, job.frames, time});
  return snapshots;
}

// Matches snapshots, jobs and results by index, so the spans must be in the order of the jobs that
// were snapshotted. Either span may be empty or shorter; the members it would supply are then left
// out for the remaining lanes. Without snapshots the answer is "[]" and nothing is recorded.
std::string laneReport(const TimedEffectsHost& host, const std::vector<LaneSnapshot>& snapshots, const char* phase,
                       std::span<const synth::LaneJob> jobs, std::span<const synth::LaneResult> results) {
  std::string report = "[";
  for (std::size_t index = 0; index < snapshots.size(); ++index) {
    const LaneSnapshot& snapshot = snapshots[index];
    const std::string label = host.laneLabel(snapshot.lane);
    // Lane label and phase together name both the counter and the tap, which keeps the levels
    // before and after the effects apart.
    const std::string counterName = label + " " + phase;
    const core::trace::StereoLevels levels =
        core::trace::stereoLevels(snapshot.left, snapshot.right, snapshot.frames, 1);
    std::string counterArgs;
    core::appendJsonNumber(counterArgs, "rms", levels.rms);
    core::appendJsonNumber(counterArgs, "peak", levels.peak);
    std::string object;
    core::appendJsonString(object, "lane", label);
    core::appendJsonNumber(object, "rms", levels.rms);
    core::appendJsonNumber(object, "peak", levels.peak);
    // When no tap is returned, the levels are still reported, without the tap members.
    if (const auto tap = core::trace::tapAtSynthTime(counterName, snapshot.time, snapshot.left, snapshot.right,
                                                     snapshot.frames, 1)) {
      core::appendJsonInteger(counterArgs, "tapFrame", tap->firstFrame);
      core::appendJsonString(object, "tap", tap->fileName);
      core::appendJsonInteger(object, "tapFrame", tap->firstFrame);
    }
    // The arguments are moved away here, so the tap frame has to be appended before this call.
    core::trace::counter(counterName, std::move(counterArgs));
    if (index < jobs.size()) {
      core::appendJsonMember(object, "parameterChanges", parameterChanges(jobs[index].parameters));
      core::appendJsonMember(object, "multiEffects", multiEffects(host.multiEffectInstances(snapshot.lane)));
    }
    if (index < results.size()) {
      const synth::LaneResult& result = results[index];
      core::appendJsonNumber(object, "limiterReductionGain", result.limiterReductionGain);
      core::appendJsonNumber(object, "limiterOutputGain", result.limiterOutputGain);
      core::appendJsonNumber(object, "trackCompressorReductionGain", result.trackCompressorReductionGain);
      core::appendJsonNumber(object, "trackCompressorOutputGain", result.trackCompressorOutputGain);
    }
    // Only the first object goes without a leading comma: two lanes give "[{...},{...}]".
    report += (index == 0 ? "{" : ",{") + object + "}";
  }
  return report + "]";
}

}  // namespace tessaro::audio_engine::exporter
