#pragma once
// The engine's only way to stem separation. Callers ask for stem segments of an audio source; the
// service turns each request into jobs for the segments that are neither cached nor on their way,
// runs them one at a time by priority on its thread "tso.stems" against one supervised stem
// worker, stores the separated segments in the stem cache folder, and reports to a listener.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/stems/file_type.h"
#include "engine/stems/service/blocking_range.h"
#include "engine/stems/service/stem_events.h"
#include "engine/stems/service/stem_request.h"
#include "engine/stems/service/stem_service_options.h"
#include "engine/stems/service/stem_source.h"

namespace tessaro::audio_engine::stems {

// Every operation may be called from any thread and takes the service's lock; the listener's
// reports of cancellations and blocking changes come after it is released.
class StemService {
 public:
  // Removes the cache's stale temporary files and starts the thread; the worker program starts
  // with the first job. The listener (not owned, may be null) must outlive the service.
  StemService(StemServiceOptions options, StemSourceProvider provider, StemEvents* listener);
  // Stops the thread (cancelling the running job), which shuts the worker down.
  ~StemService();
  StemService(const StemService&) = delete;
  StemService& operator=(const StemService&) = delete;

  // A new helper, device or models folder restarts the worker before the next job (cancelling the
  // running one); the cache folder stays the one given at construction.
  void configure(const StemServiceOptions& options);

  // Queues jobs for the request's missing segments, one per run of consecutive ones; returns their
  // ids. Segments already queued take the lower priority and the blocking of either request.
  std::vector<std::uint64_t> request(const StemRequest& request, double priority, bool blocking);
  // The whole source in parts of segmentsPerPart segments, the later parts a little later; its
  // frames count at sampleRate.
  std::vector<std::uint64_t> requestTrack(const std::string& audioKey, FileType type, StemModel model,
                                          std::int64_t sourceFrames, double sampleRate, double priority,
                                          std::int32_t segmentsPerPart);
  // The queued jobs of the key (all jobs for an empty key), and the running one when it matches;
  // each queued one is reported "cancelled" at once, the running one when it ends.
  void cancel(const std::string& audioKey);
  // The queued jobs with those ids, and the running one too when `running` is set.
  void cancel(const std::vector<std::uint64_t>& ids, bool running);
  // Cancels the key's jobs and deletes its cached segment files (those of a running job of the key
  // once it has ended).
  void clear(const std::string& audioKey);

  // Whether the segment's file is in the cache index (rescanned at most every 3 s).
  bool isCached(const std::string& audioKey, FileType type, std::int32_t index);
  // The running job or a queued one of the key overlaps [from, to).
  bool hasWork(const std::string& audioKey, std::int64_t from, std::int64_t to) const;
  // The running job (until it is reported) and the queued jobs of the request's key and type that
  // share a segment with it, the running one first.
  std::vector<std::uint64_t> jobsFor(const StemRequest& request) const;
  void setBlocking(const std::vector<BlockingRange>& ranges);
  // Adds to the priority of every queued job.
  void shiftPriorities(double by);
  // Eviction keeps these keys' files.
  void setProtectedKeys(std::set<std::string> audioKeys);
  // Returns once none of the ids is queued or running, the service stops, or stop (may be empty)
  // returns true, which it asks at least every 100 ms.
  void waitFor(const std::vector<std::uint64_t>& ids, const std::function<bool()>& stop);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaro::audio_engine::stems
