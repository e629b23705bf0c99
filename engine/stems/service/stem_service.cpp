/*
 * Keeps the queue of stem jobs that one background thread works through. Requests are cut into
 * jobs for just those segments that are not cached, running or queued already. The queue, the
 * running job, the map of pending segments and the index of cached file names are shared with that
 * thread under one mutex, and workChanged wakes whoever waits for a change. Cancelling and
 * blocking changes gather the affected jobs under the lock and call the listener after letting it
 * go. Clearing a key cancels its jobs before its files are removed.
 */
#include "engine/stems/service/stem_service.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include "engine/cache/premix/stem_channel.h"
#include "engine/core/system/exception_text.h"
#include "engine/core/system/files.h"
#include "engine/stems/cache_trim.h"
#include "engine/stems/segment_file_name.h"
#include "engine/stems/service/helper/shared_segment.h"
#include "engine/stems/service/stem_service_impl.h"

namespace tessaro::audio_engine::stems {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::int64_t kSegment = render::kStemSegmentFrames;
constexpr std::int64_t kStaleTemporarySeconds = 600;
// One nanosecond under 3 s, and compared with <=, so an index that is 3 s old is read again.
constexpr auto kRescanAfter = std::chrono::nanoseconds(2999999999);
constexpr auto kWaitSlice = std::chrono::milliseconds(100);

// The names of the cache folder's entries; a folder that cannot be opened has none. Advancing
// past an entry that cannot be read throws (std::filesystem::filesystem_error).
template <typename Visit>
void forEachCacheEntry(const fs::path& cache, Visit&& visit) {
  std::error_code error;
  fs::directory_iterator entries(cache, error);
  if (error) return;
  for (; entries != fs::directory_iterator(); ++entries) visit(entries->path());
}

// The path as UTF-8 text; a path that is not valid UTF-8 keeps its bytes.
std::string textOf(const fs::path& path) {
  try {
    return core::pathToUtf8(path);
  } catch (...) {
    return path.string();
  }
}

std::string fileNameOf(const fs::path& path) { return textOf(path.filename()); }

// Both ranges leave out their end: a job over frames 0 to 100 does not overlap a range from 100 to
// 200.
bool overlaps(std::int64_t start, std::int64_t length, std::int64_t from, std::int64_t to) {
  return start < to && from < start + length;
}

}  // namespace

std::int64_t firstSegmentOf(std::int64_t start) { return start / kSegment; }

// Rounds up by the remainder instead of adding kSegment - 1 first, which could overflow for a
// length near the 64-bit limit.
std::int64_t segmentCountOf(std::int64_t length) {
  if (length <= 0) return 0;
  return length / kSegment + (length % kSegment != 0 ? 1 : 0);
}

// The cache folder is read from the options member because given has been moved from; this needs
// options to be declared before cache.
StemService::Impl::Impl(StemServiceOptions given, StemSourceProvider source, StemEvents* events)
    : options(std::move(given)), provider(std::move(source)), listener(events), lastActivity(Clock::now()),
      cache(options.cacheDirectory) {}

void StemService::Impl::log(const std::string& line) const {
  if (options.log) options.log(line);
}

HelperProcess::Options StemService::Impl::workerOptions() const {
  // Limits beyond the signed range are as good as none.
  const auto limit = [](std::uint64_t ms) {
    // The cap of 2^40 ms is about 34 years. Without it the largest unsigned value would become -1
    // in the cast.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(ms, std::uint64_t{1} << 40));
  };
  HelperProcess::Options worker;
  worker.program = options.helper;
  worker.arguments = options.helperArguments;
  worker.stallAfterProgressMs = limit(options.stallAfterProgressMs);
  worker.stallBeforeProgressMs = limit(options.stallBeforeProgressMs);
  worker.maxDeaths = 3;
  worker.deathWindowSeconds = options.deathWindowSeconds;
  worker.helloTimeoutMs = limit(options.helloTimeoutMs);
  worker.shutdownGraceMs = options.shutdownGraceMs;
  worker.log = options.log;
  // The worker gets the flag that the service's destructor raises, so it can see the shutdown
  // while a request is under way.
  worker.stopping = stopFlag;
  return worker;
}

// Returns the ids of new jobs only. A segment that is cached, running or already queued adds no
// id, so an empty result can mean that nothing is left to do or that other jobs cover it; jobsFor
// finds those. The caller holds the lock.
std::vector<std::uint64_t> StemService::Impl::addJobs(const StemRequest& request, double priority, bool blocking,
                                                      std::uint64_t group, std::int32_t part, std::int32_t parts) {
  std::vector<std::uint64_t> ids;
  if (request.length <= 0) return ids;
  refreshCacheIndex();
  const std::int64_t first = firstSegmentOf(request.start);
  const std::int64_t count = segmentCountOf(request.length);
  std::vector<std::int64_t> missing;
  for (std::int64_t s = first; s < first + count; ++s) {
    // An index outside the 32-bit range has no segment file name, so it is not looked up before
    // the cast could cut it.
    if (s >= 0 && s <= std::numeric_limits<std::int32_t>::max() &&
        cacheIndex.contains(segmentFileName(request.audioKey, request.fileType, static_cast<std::int32_t>(s)))) {
      continue;
    }
    const SegmentKey key{request.audioKey, request.fileType, s};
    if (runningSegments.contains(key)) continue;
    if (const auto found = pending.find(key); found != pending.end()) {
      // The queued job takes the more urgent of both requests: the lower priority number, and
      // blocking if either asks for it. This holds for the whole job, including segments this
      // request did not name.
      for (StemJob& job : queue) {
        if (job.id != found->second) continue;
        job.priority = std::min(priority, job.priority);
        job.blocking = job.blocking || blocking;
      }
      continue;
    }
    missing.push_back(s);
  }
  // Joins neighbouring missing segments into one job. If 4 to 8 are asked for and 6 is cached,
  // missing is 4, 5, 7, 8 and two jobs come out, starting at segments 4 and 7 with two segments
  // each.
  for (std::size_t runStart = 0; runStart < missing.size();) {
    std::size_t runEnd = runStart + 1;
    while (runEnd < missing.size() && missing[runEnd] == missing[runEnd - 1] + 1) ++runEnd;
    StemJob job = StemJob::of(++idCounter, request);
    job.start = missing[runStart] * kSegment;
    // Whole segments, so the last job of a source can reach past its end.
    job.length = static_cast<std::int64_t>(runEnd - runStart) * kSegment;
    job.priority = priority;
    job.blocking = blocking;
    job.group = group;
    job.part = part;
    job.parts = parts;
    // Each segment points to its job, which is how a later request finds it and joins it instead
    // of queuing the segment twice.
    for (std::size_t i = runStart; i < runEnd; ++i) pending[{request.audioKey, request.fileType, missing[i]}] = job.id;
    ids.push_back(job.id);
    queue.push_back(std::move(job));
    runStart = runEnd;
  }
  return ids;
}

// Between scans the index can lag behind the folder by up to 3 s, which spares a directory walk on
// each request and isCached call.
void StemService::Impl::refreshCacheIndex() {
  const Clock::time_point now = Clock::now();
  if (lastScan && now - *lastScan <= kRescanAfter) return;
  cacheIndex.clear();
  forEachCacheEntry(cache, [&](const fs::path& entry) { cacheIndex.insert(fileNameOf(entry)); });
  // Set only once the walk is through: if it throws, the half-filled index is not taken as fresh
  // and the next call scans again.
  lastScan = now;
}

// Compares sanitized keys, the form parsed out of the file names, so keys that sanitize to the
// same text lose their files together. Names that do not parse as segment files are left alone.
void StemService::Impl::purgeClearedKeys() {
  if (clearedKeys.empty()) return;
  std::vector<std::string> sanitized;
  for (const std::string& key : clearedKeys) sanitized.push_back(sanitizeKey(key));
  clearedKeys.clear();
  forEachCacheEntry(cache, [&](const fs::path& entry) {
    const std::string name = fileNameOf(entry);
    const auto key = parseSegmentFileName(name);
    if (!key || std::find(sanitized.begin(), sanitized.end(), *key) == sanitized.end()) return;
    std::error_code ignored;
    fs::remove(entry, ignored);
    // Keeps the index in step, or isCached would go on reporting the segment until the next scan.
    cacheIndex.erase(name);
  });
}

// Reports the first state and then changes only. configure resets availabilityReported, so the
// state after a restart is told again even if it is the same.
void StemService::Impl::setAvailability(bool isAvailable, const std::string& reason) {
  if (availabilityReported && available == isAvailable) return;
  available = isAvailable;
  availabilityReported = true;
  tell(options.log, [&](StemEvents& events) { events.availability(isAvailable, reason); });
}

// Called without the lock, with a log function copied while it was held, since configure may
// replace the options meanwhile.
void StemService::Impl::reportCancelled(const std::vector<StemJob>& jobs,
                                        const std::function<void(const std::string&)>& logLine) {
  for (const StemJob& job : jobs) {
    tell(logLine, [&](StemEvents& events) { events.failed(job, "cancelled", "Cancelled"); });
  }
}

StemService::StemService(StemServiceOptions options, StemSourceProvider provider, StemEvents* listener)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(provider), listener)) {
  // Both clean-ups run before the thread starts, so no job of this service is writing yet.
  removeStaleTemporaryFiles(impl_->cache, kStaleTemporarySeconds);
  removeAbandonedSharedSegments();
  // The thread holds a plain pointer to Impl, which stays valid because the destructor joins the
  // thread before impl_ is destroyed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

StemService::~StemService() {
  {
    // The flags are set under the lock, so the thread cannot miss them between its check and its
    // wait. The running job's own flag is raised too, so that the join does not have to wait for a
    // whole separation.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->stopFlag->store(true);
    if (impl_->cancelFlag) impl_->cancelFlag->store(true);
    impl_->workChanged.notify_all();
  }
  // Joined after the lock is released: the thread may need the lock to finish.
  impl_->thread.join();
}

void StemService::configure(const StemServiceOptions& options) {
  std::lock_guard lock(impl_->mutex);
  StemServiceOptions& current = impl_->options;
  const bool helperChanged = options.helper != current.helper;
  const bool deviceChanged = options.device != current.device;
  const bool modelsChanged = options.models != current.models;
  // Only a new program, device or models folder restarts the worker; other options are just
  // stored. The running job is cancelled, while queued jobs stay.
  if (helperChanged || deviceChanged || modelsChanged) {
    std::string line = "[stems] restarting the helper";
    if (impl_->running) line += ", cancelling the running job,";
    line += " for a new";
    if (deviceChanged) line += " device " + current.device + " -> " + options.device;
    if (helperChanged) line += " helper " + textOf(options.helper);
    if (modelsChanged) line += " models " + textOf(options.models);
    impl_->log(line);
    impl_->restartRequested = true;
    if (impl_->cancelFlag) impl_->cancelFlag->store(true);
    impl_->availabilityReported = false;
  }
  // The cache folder is fixed when the service is made: Impl works on its own copy, so a new value
  // here is dropped to keep both equal.
  const fs::path cacheDirectory = current.cacheDirectory;
  current = options;
  current.cacheDirectory = cacheDirectory;
  impl_->workChanged.notify_all();
}

std::vector<std::uint64_t> StemService::request(const StemRequest& request, double priority, bool blocking) {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::uint64_t> ids = impl_->addJobs(request, priority, blocking, 0, 0, 1);
  if (!ids.empty()) impl_->workChanged.notify_all();
  return ids;
}

std::vector<std::uint64_t> StemService::requestTrack(const std::string& audioKey, FileType type, StemModel model,
                                                     std::int64_t sourceFrames, double sampleRate, double priority,
                                                     std::int32_t segmentsPerPart) {
  const std::int64_t total = segmentCountOf(sourceFrames);
  if (total <= 0) return {};
  // At least one segment per part, which also keeps the division below from dividing by zero.
  const std::int64_t perPart = std::max<std::int32_t>(segmentsPerPart, 1);
  std::lock_guard lock(impl_->mutex);
  // Rounded up: 10 segments in parts of 4 make 3 parts, and the last starts at segment 8 with
  // min(10 - 8, 4) = 2 segments.
  const std::int64_t parts = (total + perPart - 1) / perPart;
  // Drawn from the same counter as job ids, so a group's id is never 0 and never equals a job's.
  const std::uint64_t group = ++impl_->idCounter;
  std::vector<std::uint64_t> ids;
  for (std::int64_t i = 0; i < parts; ++i) {
    const StemRequest part{audioKey,
                           type,
                           model,
                           perPart * i * kSegment,
                           std::min(total - perPart * i, perPart) * kSegment,
                           sourceFrames,
                           true,
                           sampleRate};
    // The tiny step in priority makes the parts run in track order. A part whose segments are
    // partly present can give several jobs with the same part number, or none.
    const std::vector<std::uint64_t> made =
        impl_->addJobs(part, priority + static_cast<double>(i) * 0.000001, false, group, static_cast<std::int32_t>(i),
                       static_cast<std::int32_t>(std::min<std::int64_t>(parts, std::numeric_limits<std::int32_t>::max())));
    ids.insert(ids.end(), made.begin(), made.end());
  }
  if (!ids.empty()) impl_->workChanged.notify_all();
  return ids;
}

// An empty key matches every job. Queued jobs are removed and reported here; the running one only
// has its flag raised and is not among those reported by this call.
void StemService::cancel(const std::string& audioKey) {
  std::vector<StemJob> removed;
  std::function<void(const std::string&)> logLine;
  {
    std::lock_guard lock(impl_->mutex);
    removed = impl_->removeJobs([&](const StemJob& job) { return audioKey.empty() || job.audioKey == audioKey; });
    if (impl_->running && impl_->cancelFlag && (audioKey.empty() || impl_->running->job.audioKey == audioKey)) {
      impl_->cancelFlag->store(true);
    }
    logLine = impl_->options.log;
  }
  impl_->reportCancelled(removed, logLine);
}

// The running job is left alone unless running is set, even when its id is listed.
void StemService::cancel(const std::vector<std::uint64_t>& ids, bool running) {
  const auto listed = [&](std::uint64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  std::vector<StemJob> removed;
  std::function<void(const std::string&)> logLine;
  {
    std::lock_guard lock(impl_->mutex);
    removed = impl_->removeJobs([&](const StemJob& job) { return listed(job.id); });
    if (running && impl_->running && impl_->cancelFlag && listed(impl_->running->job.id)) {
      impl_->cancelFlag->store(true);
    }
    logLine = impl_->options.log;
  }
  impl_->reportCancelled(removed, logLine);
}

void StemService::clear(const std::string& audioKey) {
  // Comes before the lock is taken, as cancel locks the mutex itself and reports to the listener
  // without it.
  cancel(audioKey);
  std::lock_guard lock(impl_->mutex);
  impl_->clearedKeys.push_back(audioKey);
  // The running job of the key still writes files: they go with the rest when it ends.
  if (!(impl_->running && impl_->running->job.audioKey == audioKey)) impl_->purgeClearedKeys();
}

bool StemService::isCached(const std::string& audioKey, FileType type, std::int32_t index) {
  std::lock_guard lock(impl_->mutex);
  impl_->refreshCacheIndex();
  return impl_->cacheIndex.contains(segmentFileName(audioKey, type, index));
}

// Compares frames and the key alone, so a job of any file type counts, as does a running job that
// is done but not yet put away.
bool StemService::hasWork(const std::string& audioKey, std::int64_t from, std::int64_t to) const {
  std::lock_guard lock(impl_->mutex);
  const auto covers = [&](const StemJob& job) {
    return job.audioKey == audioKey && overlaps(job.start, job.length, from, to);
  };
  if (impl_->running && covers(impl_->running->job)) return true;
  return std::any_of(impl_->queue.begin(), impl_->queue.end(), covers);
}

std::vector<std::uint64_t> StemService::jobsFor(const StemRequest& request) const {
  const std::int64_t first = firstSegmentOf(request.start);
  const std::int64_t end = first + segmentCountOf(request.length);
  // Compares segment indices: a request over segments 3 and 4 has end 5 and shares with a job of
  // segments 4 to 6. The model is not compared.
  const auto shares = [&](const StemJob& job) {
    const std::int64_t own = firstSegmentOf(job.start);
    return job.audioKey == request.audioKey && job.fileType == request.fileType && own < end &&
           first < own + segmentCountOf(job.length);
  };
  std::lock_guard lock(impl_->mutex);
  std::vector<std::uint64_t> ids;
  // The running job comes first, and only while it is not done; the others follow in queue order.
  if (impl_->running && !impl_->running->done && shares(impl_->running->job)) ids.push_back(impl_->running->job.id);
  for (const StemJob& job : impl_->queue) {
    if (shares(job)) ids.push_back(job.id);
  }
  return ids;
}

// The ranges replace what was set before: a job that none of them overlaps loses its blocking
// flag, even one that was requested as blocking.
void StemService::setBlocking(const std::vector<BlockingRange>& ranges) {
  const auto waitedFor = [&](const StemJob& job) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const BlockingRange& range) {
      return range.audioKey == job.audioKey && overlaps(job.start, job.length, range.start, range.end);
    });
  };
  std::vector<std::pair<StemJob, json>> changed;
  std::function<void(const std::string&)> logLine;
  {
    std::lock_guard lock(impl_->mutex);
    for (StemJob& job : impl_->queue) {
      const bool blocking = waitedFor(job);
      if (blocking == job.blocking) continue;
      job.blocking = blocking;
      // A queued job has no progress yet, so the listener gets a zero event that carries the job
      // with its new flag.
      changed.emplace_back(job, json{{"progress", 0.0}, {"speed", 0.0}, {"device", ""}});
    }
    if (impl_->running) {
      StemJob& job = impl_->running->job;
      const bool blocking = waitedFor(job);
      if (blocking != job.blocking) {
        job.blocking = blocking;
        // Repeats the last event, so that the listener learns the new flag without the progress
        // jumping back.
        changed.emplace_back(job, impl_->running->lastEvent);
      }
    }
    logLine = impl_->options.log;
  }
  for (const auto& change : changed) {
    impl_->tell(logLine, [&](StemEvents& events) { events.progress(change.first, change.second); });
  }
}

void StemService::shiftPriorities(double by) {
  std::lock_guard lock(impl_->mutex);
  // All queued jobs move by the same amount and keep their order among themselves; only their
  // place against later requests changes.
  for (StemJob& job : impl_->queue) job.priority += by;
}

void StemService::setProtectedKeys(std::set<std::string> audioKeys) {
  std::lock_guard lock(impl_->mutex);
  impl_->protectedKeys = std::move(audioKeys);
}

// Returns when no listed job is queued or running, whether it was written, failed or was
// cancelled, so the caller has to check the result itself. An empty list returns at once.
void StemService::waitFor(const std::vector<std::uint64_t>& ids, const std::function<bool()>& stop) {
  const auto listed = [&](std::uint64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  std::unique_lock lock(impl_->mutex);
  for (;;) {
    const bool runningListed = impl_->running && listed(impl_->running->job.id);
    const bool queuedListed =
        std::any_of(impl_->queue.begin(), impl_->queue.end(), [&](const StemJob& job) { return listed(job.id); });
    if (!runningListed && !queuedListed) return;
    if (impl_->stopping) return;
    // Runs with the service's lock held, so it must be quick and must not call back into the
    // service.
    if (stop && stop()) return;
    // Nothing signals a change in what stop returns, so the wait is cut into slices of 100 ms and
    // stop is asked again after each.
    impl_->workChanged.wait_for(lock, kWaitSlice);
  }
}

}  // namespace tessaro::audio_engine::stems
