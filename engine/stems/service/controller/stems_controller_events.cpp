/*
 * Keeps the books on stem jobs from the service's callbacks and turns them into log lines and
 * relay reports. A job's first progress call starts its clock; separated and failed stop it, send
 * their report and finish in jobEnded, which closes the preparations and whole-track separations
 * that have no open job left. A failure is kept in two forms: a range that waits until
 * drainFailedRanges hands it to the plan state, and, for real errors only, segments with their
 * message that stay until forget drops them.
 */
#include "engine/stems/service/controller/stems_controller_events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/cache/premix/stem_channel.h"
#include "engine/core/system/log.h"

namespace tessaro::audio_engine::engine {
namespace {

using nlohmann::json;
constexpr std::int64_t kSegment = render::kStemSegmentFrames;

std::string formatFixed(double value, int precision) {
  // Longer results are cut to 63 characters and the terminator.
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", precision, value);
  return text;
}

// Values of the wrong kind count as missing.
double numberOf(const json& object, const char* name) {
  if (!object.is_object()) return 0;
  const auto found = object.find(name);
  return found != object.end() && found->is_number() ? found->get<double>() : 0;
}

std::string textOf(const json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string typeName(stems::FileType type) { return std::string(stems::fileTypeInfo(type).name); }

// The segments of a job or request: the frames from start in steps of a segment while below its end.
template <typename Visit>
void forEachSegment(std::int64_t start, std::int64_t length, Visit&& visit) {
  for (std::int64_t frame = start; frame < start + length; frame += kSegment) visit(frame / kSegment);
}

}  // namespace

std::string StemsController::Events::describe(const stems::StemJob& job) {
  std::string text = job.audioKey + " " + typeName(job.fileType) + " " +
                     formatFixed(static_cast<double>(job.start) / job.sampleRate, 1) + "-" +
                     formatFixed(static_cast<double>(job.start + job.length) / job.sampleRate, 1) + " s";
  // A whole track that fits in one job gets no suffix. Parts count from 0, so part 0 of 4 reads
  // "(part 1/4)".
  if (job.group != 0 && job.parts >= 2) {
    text += " (part " + std::to_string(job.part + 1) + "/" + std::to_string(job.parts) + ")";
  }
  return text;
}

StemJobInfo StemsController::Events::jobInfo(const stems::StemJob& job) const {
  StemJobInfo info;
  info.audioKey = job.audioKey;
  info.stemType = typeName(job.fileType);
  info.startSample = job.start;
  info.length = job.length;
  info.blocking = job.blocking;
  info.wholeTrack = job.group != 0;
  info.part = job.part;
  info.parts = job.parts;
  // Takes the job lock, so callers must not hold it. They must also call this before jobEnded,
  // which erases the mix beat.
  std::lock_guard lock(jobMutex);
  if (const auto found = jobBeats.find(job.id); found != jobBeats.end()) info.mixBeat = found->second;
  return info;
}

void StemsController::Events::logProgress(const stems::StemJob& job, const json& event) {
  const double progress = numberOf(event, "progress");
  std::int32_t quarter = 0;
  // Progress falls into quarters 0 to 3: 0.6 gives 2.4, so 2, logged as 50%. Comparing before the
  // cast keeps negative or huge values out of it, and 1.0 stays at 3 because separated logs the
  // end.
  if (progress * 4 >= 3) {
    quarter = 3;
  } else if (progress * 4 >= 1) {
    quarter = static_cast<std::int32_t>(std::floor(progress * 4));
  }
  {
    std::lock_guard lock(progressMutex);
    // Only the first event of a job inserts a mark, so later ones keep its start time. The -1 lets
    // quarter 0 pass the test below once; after that a line needs a higher quarter than the last
    // one logged. A job whose first event is already at 0.3 starts with the 25% line.
    auto [mark, made] = progressMarks.try_emplace(job.id, Clock::now(), -1);
    if (quarter <= mark->second.second) return;
    mark->second.second = quarter;
  }
  if (quarter == 0) {
    core::log(core::LogLevel::info,
              "stems: separating " + describe(job) + (job.blocking ? ", a play waits for it" : ""));
    return;
  }
  std::string line = "stems: " + describe(job) + " " + std::to_string(quarter * 25) + "%";
  if (const double speed = numberOf(event, "speed"); speed > 0) line += " at " + formatFixed(speed, 1) + "x realtime";
  if (const std::string device = textOf(event, "device"); !device.empty()) line += " on " + device;
  core::log(core::LogLevel::info, line);
}

// Seconds since the job's first progress event, not since it was queued, and 0 for a job that
// never reported progress. The mark is erased here, so a second call for the same job also gives
// 0.
double StemsController::Events::elapsedSeconds(std::uint64_t jobId) {
  std::lock_guard lock(progressMutex);
  const auto found = progressMarks.find(jobId);
  if (found == progressMarks.end()) return 0;
  const auto elapsed = Clock::now() - found->second.first;
  progressMarks.erase(found);
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e9;
}

void StemsController::Events::progress(const stems::StemJob& job, const json& event) {
  logProgress(job, event);
  if (relay != nullptr) {
    relay->stemsProgress(jobInfo(job), numberOf(event, "progress"), numberOf(event, "speed"), textOf(event, "device"));
  }
}

void StemsController::Events::separated(const stems::StemJob& job, const std::vector<std::int32_t>&,
                                        const json& result) {
  // The result carries the device as an object with a name, while progress events carry it as
  // plain text.
  std::string device;
  if (result.is_object()) {
    if (const auto found = result.find("device"); found != result.end() && found->is_object()) {
      device = textOf(*found, "name");
    }
  }
  const double seconds = elapsedSeconds(job.id);
  std::string line = "stems: separated " + describe(job) + " in " + formatFixed(seconds, 1) + " s";
  if (const double ms = numberOf(result, "processTimeMs"); ms > 0) line += " (model " + formatFixed(ms / 1000, 1) + " s)";
  if (const double speed = numberOf(result, "speed"); speed > 0) line += ", " + formatFixed(speed, 1) + "x realtime";
  if (!device.empty()) line += " on " + device;
  core::log(core::LogLevel::info, line);
  if (relay != nullptr) relay->stemsDone(jobInfo(job), device);
  jobEnded(job.id, false);
}

void StemsController::Events::failed(const stems::StemJob& job, const std::string& code, const std::string& message) {
  // Called even when nothing is logged below, since it also removes the job's progress mark.
  const double seconds = elapsedSeconds(job.id);
  {
    std::lock_guard lock(failureMutex);
    // Every failure goes here, cancelled jobs included, so that their segments can be planned
    // again.
    failedRanges.push_back(job.request());
  }
  // A cancelled job or an unavailable service says nothing about the segments themselves, so these
  // are not remembered as failed and leave no message.
  if (code != "cancelled" && code != "unavailable") {
    core::log(core::LogLevel::warning, "stems: separating " + describe(job) + " failed after " +
                                           formatFixed(seconds, 1) + " s (" + code + "): " + message);
    std::lock_guard lock(failureMutex);
    forEachSegment(job.start, job.length, [&](std::int64_t segment) {
      SegmentKey key{job.audioKey, job.fileType, segment};
      failedSegments.insert(key);
      // The key was copied into the set above and can be moved now. A later failure of the same
      // segment replaces its message.
      failureTexts[std::move(key)] = message;
    });
  }
  if (relay != nullptr) relay->stemsFailed(jobInfo(job), code, message);
  // Comes after the failure is stored, because trackInfo reads the stored messages when this job
  // closes a separation.
  jobEnded(job.id, true);
}

void StemsController::Events::segmentsReady(const std::string& audioKey, stems::FileType type,
                                            const std::vector<std::int32_t>& segments) {
  if (relay != nullptr) relay->stemSegmentsReady(audioKey, type, segments);
}

void StemsController::Events::availability(bool available, const std::string& reason) {
  if (!available) core::log(core::LogLevel::warning, "stems: separation is unavailable: " + reason);
  if (relay != nullptr) relay->stemsState(available, reason);
}

// Reports are collected under the job lock and sent after it is released, preparations first. With
// jobs 4 and 7 open, a failure of 4 raises the failed count to 1 and leaves 7 open; the end of 7
// then sends the report with 1 failed.
void StemsController::Events::jobEnded(std::uint64_t jobId, bool failed) {
  std::vector<PreparedReport> prepared;
  std::vector<SeparatedReport> separatedTracks;
  {
    std::lock_guard lock(jobMutex);
    jobBeats.erase(jobId);
    for (auto entry = preparations.begin(); entry != preparations.end();) {
      Preparation& preparation = entry->second;
      // erase returns 0 when this preparation was not waiting for the job, so another's failure is
      // not counted.
      if (preparation.openJobs.erase(jobId) != 0 && failed) ++preparation.failed;
      if (preparation.openJobs.empty()) {
        prepared.push_back({entry->first, preparation.fromBeat, preparation.toBeat, preparation.jobs, preparation.failed});
        entry = preparations.erase(entry);
      } else {
        ++entry;
      }
    }
    for (auto separation = trackSeparations.begin(); separation != trackSeparations.end();) {
      if (separation->openJobs.erase(jobId) != 0 && failed) ++separation->failed;
      if (separation->openJobs.empty()) {
        separatedTracks.push_back(trackInfo(*separation));
        separation = trackSeparations.erase(separation);
      } else {
        ++separation;
      }
    }
  }
  if (relay == nullptr) return;
  for (const PreparedReport& report : prepared) relay->stemsPrepared(report);
  for (const SeparatedReport& report : separatedTracks) relay->stemsSeparated(report);
}

SeparatedReport StemsController::Events::trackInfo(const TrackSeparation& separation) const {
  // A remembered failure of the same key and type makes the result incomplete even when no job of
  // this separation failed.
  bool remembered = false;
  {
    std::lock_guard lock(failureMutex);
    remembered = std::any_of(failureTexts.begin(), failureTexts.end(), [&](const auto& entry) {
      return std::get<0>(entry.first) == separation.audioKey && std::get<1>(entry.first) == separation.type;
    });
  }
  return {separation.audioKey, typeName(separation.type), separation.jobs, separation.failed,
          separation.failed == 0 && !remembered};
}

// Leaves failedRanges alone, so ranges not yet drained still reach the plan state.
void StemsController::Events::forget(const std::optional<std::string>& audioKey) {
  std::lock_guard lock(failureMutex);
  const auto matches = [&](const SegmentKey& key) { return !audioKey || std::get<0>(key) == *audioKey; };
  std::erase_if(failedSegments, matches);
  std::erase_if(failureTexts, [&](const auto& entry) { return matches(entry.first); });
}

void StemsController::Events::drainFailedRanges(render::StemsPlanState& state) {
  std::lock_guard lock(failureMutex);
  for (const stems::StemRequest& request : failedRanges) {
    // The length is rounded up to whole segments: two segments and one frame count as 3. Clearing
    // the list afterwards hands each failure over once.
    render::forgetRequested(state, request.audioKey, static_cast<std::int32_t>(request.fileType),
                            request.start / kSegment, (request.length + kSegment - 1) / kSegment);
  }
  failedRanges.clear();
}

std::vector<std::string> StemsController::Events::failureMessages(const std::vector<stems::StemRequest>& requests) const {
  std::vector<std::string> messages;
  std::lock_guard lock(failureMutex);
  for (const stems::StemRequest& request : requests) {
    forEachSegment(request.start, request.length, [&](std::int64_t segment) {
      const auto found = failureTexts.find({request.audioKey, request.fileType, segment});
      if (found == failureTexts.end()) return;
      // Three segments that failed with the same message give one entry, at the place of the
      // first.
      if (std::find(messages.begin(), messages.end(), found->second) == messages.end()) {
        messages.push_back(found->second);
      }
    });
  }
  return messages;
}

bool StemsController::Events::anyFailed(const stems::StemRequest& request) const {
  // Without this, start 0 and length 0 would put the last index at -1 / kSegment, which truncates
  // to 0, and segment 0 would be tested.
  if (request.length <= 0) return false;
  std::lock_guard lock(failureMutex);
  // The last index comes from the last frame inside the range, so a request that ends exactly on a
  // segment border does not touch the next segment.
  for (std::int64_t segment = request.start / kSegment; segment <= (request.start + request.length - 1) / kSegment;
       ++segment) {
    if (failedSegments.contains({request.audioKey, request.fileType, segment})) return true;
  }
  return false;
}

}  // namespace tessaro::audio_engine::engine
