#pragma once
// The stems controller's listener of the stem service and its bookkeeper: it logs each job, turns
// the service's events into the engine's stem reports, and keeps what the controller needs across
// calls: the segments that failed and why, each job's mix beat, the open preparations and the open
// whole-track separations. Three independent locks; the job lock may be held while the failure lock
// is taken, never the reverse, and the progress lock is never held with another. No lock is held
// while a line is logged or the relay is called.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/cache/premix/stems_plan_state.h"
#include "engine/stems/service/controller/stems_controller.h"
#include "engine/stems/service/stem_events.h"

namespace tessaro::audio_engine::engine {

class StemsController::Events final : public stems::StemEvents {
 public:
  // An open "stemsPrepare".
  struct Preparation {
    std::int32_t fromBeat = 0;
    std::int32_t toBeat = 0;
    std::set<std::uint64_t> openJobs;
    std::vector<std::uint64_t> submitted;  // the jobs it created
    std::int32_t jobs = 0;
    std::int32_t failed = 0;
  };
  // An open "stemsSeparate".
  struct TrackSeparation {
    std::string audioKey;
    stems::FileType type = stems::FileType::stems;
    std::set<std::uint64_t> openJobs;
    std::int32_t jobs = 0;
    std::int32_t failed = 0;
  };
  // Compared by audio key, then file type, then segment.
  using SegmentKey = std::tuple<std::string, stems::FileType, std::int64_t>;

  explicit Events(StemsEvents* relay) : relay(relay) {}

  void progress(const stems::StemJob& job, const nlohmann::json& event) override;
  void separated(const stems::StemJob& job, const std::vector<std::int32_t>& segments,
                 const nlohmann::json& result) override;
  void failed(const stems::StemJob& job, const std::string& code, const std::string& message) override;
  void segmentsReady(const std::string& audioKey, stems::FileType type,
                     const std::vector<std::int32_t>& segments) override;
  void availability(bool available, const std::string& reason) override;

  StemJobInfo jobInfo(const stems::StemJob& job) const;
  SeparatedReport trackInfo(const TrackSeparation& separation) const;
  // The remembered failures of the key, or all of them.
  void forget(const std::optional<std::string>& audioKey);
  // Makes the segments of every job that failed since the last drain plannable again.
  void drainFailedRanges(render::StemsPlanState& state);
  // The distinct remembered failure messages of the requests' segments, in order.
  std::vector<std::string> failureMessages(const std::vector<stems::StemRequest>& requests) const;
  // Whether any segment of the request is a remembered failure; the failure lock is taken here.
  bool anyFailed(const stems::StemRequest& request) const;
  // "<key> <type> 14.0-21.0 s", its seconds at the job's rate, with " (part k/n)" for the parts of a
  // whole track.
  static std::string describe(const stems::StemJob& job);

  StemsEvents* const relay;

  mutable std::mutex failureMutex;
  std::set<SegmentKey> failedSegments;
  std::map<SegmentKey, std::string> failureTexts;
  std::vector<stems::StemRequest> failedRanges;

  mutable std::mutex jobMutex;
  std::map<std::uint64_t, std::int32_t> jobBeats;
  std::map<std::string, Preparation> preparations;
  std::vector<TrackSeparation> trackSeparations;

 private:
  using Clock = std::chrono::steady_clock;

  void logProgress(const stems::StemJob& job, const nlohmann::json& event);
  double elapsedSeconds(std::uint64_t jobId);
  void jobEnded(std::uint64_t jobId, bool failed);

  std::mutex progressMutex;
  std::map<std::uint64_t, std::pair<Clock::time_point, std::int32_t>> progressMarks;  // start, last quarter logged
};

}  // namespace tessaro::audio_engine::engine
